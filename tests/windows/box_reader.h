// SPDX-License-Identifier: MIT
// Finds the message boxes that a process shows, reads them as the user would
// see them, and presses their OK button. Boxes are real windows: under Wine's
// null graphics driver they exist without any display.
#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mozavin::wintest {

struct SeenBox {
    std::string title;
    std::string text;
    HICON icon = nullptr;              // the icon shown, or none
    std::vector<std::string> buttons;  // texts of the visible buttons
};

// The message boxes of the process that are showing now.
std::vector<HWND> ShowingBoxes(DWORD processId);
SeenBox ReadBox(HWND box);
// Presses the box's OK button and waits until the box is gone.
bool DismissBox(HWND box);

// Reads and dismisses every box of this process from a thread of its own,
// so that a call blocked in a box goes on.
class BoxWatcher {
public:
    // Returns once the watching thread has looked for boxes a first time.
    BoxWatcher();
    ~BoxWatcher();
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    // The boxes dismissed since the last call, in the order shown.
    std::vector<SeenBox> Take();

private:
    void Watch(std::promise<void>& started);

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<SeenBox> seen_;
    std::thread thread_;
};

}  // namespace mozavin::wintest
