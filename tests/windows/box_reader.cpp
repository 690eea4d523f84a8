// SPDX-License-Identifier: MIT
#include "box_reader.h"

#include <chrono>
#include <utility>

namespace mozavin::wintest {

namespace {

// Finds, reads and closes the dialog boxes of a process, so that a test can look at their contents
// afterwards. BoxWatcher's thread repeats this for its own process: ShowingBoxes lists the boxes,
// ReadBox copies one, the copy goes into seen_ under mutex_, and DismissBox clicks the box away.
// Take empties seen_ from the test's side.
std::string WindowText(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

std::string ClassName(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

struct Search {
    DWORD processId;
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // "#32770" is the system's window class for dialogs, message boxes included.
    if (owner == search->processId && IsWindowVisible(window) && ClassName(window) == "#32770") {
        search->boxes.push_back(window);
    }
    return TRUE;
}

}  // namespace

std::vector<HWND> ShowingBoxes(DWORD processId) {
    Search search{processId, {}};
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
    return search.boxes;
}

SeenBox ReadBox(HWND box) {
    SeenBox seen;
    seen.title = WindowText(box);
    for (HWND child = FindWindowExA(box, nullptr, nullptr, nullptr); child != nullptr;
         child = FindWindowExA(box, child, nullptr, nullptr)) {
        if (!IsWindowVisible(child)) continue;
        const std::string kind = ClassName(child);
        if (kind == "Button") {
            seen.buttons.push_back(WindowText(child));
        } else if (kind == "Static") {
            // Icon and text are both "Static" controls; a null icon marks the text one. Of several
            // texts the last is kept.
            const auto icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
            if (icon != nullptr) {
                seen.icon = icon;
            } else if (const std::string text = WindowText(child); !text.empty()) {
                seen.text = text;
            }
        }
    }
    return seen;
}

bool DismissBox(HWND box) {
    const HWND ok = GetDlgItem(box, IDOK);
    if (ok == nullptr) return false;
    // Posted, not sent, so the call returns at once and the loop below can limit the wait to 10
    // seconds.
    PostMessageA(ok, BM_CLICK, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsWindow(box) && IsWindowVisible(box)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(5);
    }
    return true;
}

BoxWatcher::BoxWatcher() {
    std::promise<void> started;
    thread_ = std::thread([this, &started] { Watch(started); });
    // Returns after one full pass, which also keeps the local promise alive while the thread still
    // needs it.
    started.get_future().wait();
}

BoxWatcher::~BoxWatcher() {
    stop_ = true;
    thread_.join();
}

std::vector<SeenBox> BoxWatcher::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
}

void BoxWatcher::Watch(std::promise<void>& started) {
    bool first = true;
    while (!stop_) {
        for (const HWND box : ShowingBoxes(GetCurrentProcessId())) {
            SeenBox seen = ReadBox(box);
            {
                const std::lock_guard lock(mutex_);
                // Stored before the box is dismissed, so a test whose message box call has
                // returned finds it in Take.
                seen_.push_back(std::move(seen));
            }
            DismissBox(box);
        }
        // Fulfilled on the first pass alone, as a second set_value would throw.
        if (std::exchange(first, false)) started.set_value();
        Sleep(5);
    }
}

}  // namespace mozavin::wintest
