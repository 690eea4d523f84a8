// SPDX-License-Identifier: MIT
// How the library tells the user of a problem. Both boxes are modal: they
// return only once the user has dismissed them.
#pragma once

#include <string>

#include "library/options.h"

namespace mozavin {

inline constexpr const char* ErrorBoxTitle = "Error";

class UserMessages {
public:
    virtual ~UserMessages() = default;
    // Plain box: the text, no icon, one "OK" button, titled with the host
    // program's name.
    virtual void ShowMessage(const std::string& text) = 0;
    // Error box: the text, titled "Error", the error icon, one "OK" button.
    virtual void ShowError(const std::string& text) = 0;
};

// The messages as MOZAVIN_I2C_USB_MESSAGES routes them, read at each one:
// the platform's boxes (dialog, the default), a line "TITLE: TEXT" on
// standard error (stderr), or nowhere (none).
class RoutedMessages final : public UserMessages {
public:
    explicit RoutedMessages(UserMessages& boxes, EnvironmentReader environment = nullptr)
        : boxes_(boxes), environment_(environment) {}
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;

private:
    MessageRoute Route() const;
    UserMessages& boxes_;
    EnvironmentReader environment_;
};

// A message as one line "TITLE: TEXT" on standard error, flushed at once:
// the stderr route, and the boxes' fallback where none can be shown.
void PrintMessageLine(const std::string& title, const std::string& text);

// Title of the plain box: the executable's file name without its folder, cut
// at its first dot, every letter after the first in lower case.
std::string HostProgramTitle(const std::string& executablePath);

// The host program's executable, as the platform tells it.
std::string ExecutablePath();

}  // namespace mozavin
