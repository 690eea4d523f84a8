// SPDX-License-Identifier: MIT
// The user messages on Linux, for GUI and console hosts alike.
//
// With a reachable display (WAYLAND_DISPLAY or DISPLAY) the text goes into a
// real modal box drawn by zenity, or kdialog where that is what the desktop
// has, found on PATH and run without a shell; the call waits until the user
// dismisses it. Otherwise, or when no such program shows the box, the text
// goes to standard error as "TITLE: TEXT". A message is never lost.
#pragma once

#include <string>

#include "library/user_messages.h"

namespace mozavin {

class DesktopMessages final : public UserMessages {
public:
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
};

}  // namespace mozavin
