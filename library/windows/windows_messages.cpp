// SPDX-License-Identifier: MIT
#include "library/windows/windows_messages.h"

#include <windows.h>

#include <vector>

namespace mozavin {

namespace {

// Task-modal: every window of the calling thread waits until the box is
// dismissed. Without an owner the box stands in the centre of the screen.
constexpr UINT BoxStyle = MB_OK | MB_TASKMODAL | MB_SETFOREGROUND;

}  // namespace

std::string ExecutablePath() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) return std::string(path.data(), length);
        path.resize(path.size() * 2);
    }
}

void WindowsMessages::ShowMessage(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), HostProgramTitle(ExecutablePath()).c_str(), BoxStyle);
}

void WindowsMessages::ShowError(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), ErrorBoxTitle, BoxStyle | MB_ICONERROR);
}

}  // namespace mozavin
