// SPDX-License-Identifier: MIT
// User messages that the tests read back instead of showing.
#pragma once

#include <string>
#include <vector>

#include "library/user_messages.h"

namespace mozavin::test {

// Keeps messages in the order they were raised, each with its kind, so that a test can compare the
// whole list by value and an error box differs from a plain message of the same text.
struct ShownMessage {
    enum class Kind { Plain, Error } kind;
    std::string text;
    bool operator==(const ShownMessage&) const = default;
};

inline ShownMessage Plain(std::string text) { return {ShownMessage::Kind::Plain, std::move(text)}; }
inline ShownMessage ErrorBox(std::string text) { return {ShownMessage::Kind::Error, std::move(text)}; }

class RecordingMessages final : public UserMessages {
public:
    // Nothing here empties it, so messages of earlier steps stay in front.
    std::vector<ShownMessage> shown;
    void ShowMessage(const std::string& text) override { shown.push_back(Plain(text)); }
    void ShowError(const std::string& text) override { shown.push_back(ErrorBox(text)); }
};

}  // namespace mozavin::test
