// SPDX-License-Identifier: MIT
// The library's two boxes on Windows, drawn by MessageBoxA.
#pragma once

#include "library/user_messages.h"

namespace mozavin {

class WindowsMessages final : public UserMessages {
public:
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
};

}  // namespace mozavin
