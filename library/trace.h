// SPDX-License-Identifier: MIT
// The library's trace: one line per report exchange (the bytes sent and
// received and the time the exchange took) and one per discovery step, for a
// user who wants to see what went to the adapter. Off unless asked for; off,
// it costs the caller one test of a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace mozavin {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Follows the setting: absent turns the trace off, "1" writes to
    // standard error, anything else is a file the lines are appended to.
    void Follow(const std::optional<std::string>& setting);
    bool On() const { return file_ != nullptr; }

    // sent/received: how much of each report was significant; 0 received
    // with a failure text when no answer came.
    void Exchange(const std::uint8_t* sent, std::size_t sentCount, const std::uint8_t* received,
                  std::size_t receivedCount, double milliseconds, const char* failure);
    [[gnu::format(printf, 2, 3)]] void Step(const char* format, ...);

private:
    void Close();

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    std::string setting_;
};

}  // namespace mozavin
