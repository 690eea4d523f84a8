// SPDX-License-Identifier: MIT
#include "tests/panel/recording_toolkit.h"

#include "tests/panel/library_double.h"

namespace mozavin::panel {
namespace test {
namespace {
// Windows and controls are built in memory, and what the form shows or reads goes into the same
// event log as the library calls, so a test can check one common order. CreateNativeWindow gives
// the window to its caller and keeps just this plain pointer for LastWindow(). That reference is
// therefore valid only after a window was made and while its owner keeps it, and a newer window
// replaces it.
RecordingWindow* lastWindow = nullptr;
}

void RecordingMemo::AddLine(const std::string& line) {
    lines.push_back(line);
    Events().push_back(Name() + ": " + line);
}

// Reads are logged too, which lets a test see when the form takes the text.
std::string RecordingEdit::Text() const {
    Events().push_back(Name() + " read");
    return text;
}

void RecordingLabel::SetCaption(const std::string& text) {
    caption = text;
    Events().push_back(Name() + ": " + text);
}

std::unique_ptr<TControl> RecordingWindow::CreateControl(const ControlDescription& control) {
    creationOrder.emplace_back(control.name);
    switch (control.kind) {
        case ControlKind::Button: return std::make_unique<RecordingButton>(control.name);
        case ControlKind::Memo: return std::make_unique<RecordingMemo>(control.name);
        case ControlKind::Edit: {
            auto edit = std::make_unique<RecordingEdit>(control.name);
            // Writing the field directly keeps the starting text out of the event log; the label
            // below does the same instead of calling SetCaption.
            edit->text = control.text;
            return edit;
        }
        case ControlKind::Label: {
            auto label = std::make_unique<RecordingLabel>(control.name);
            label->caption = control.text;
            return label;
        }
        case ControlKind::ListBox: {
            auto list = std::make_unique<RecordingListBox>(control.name);
            list->items.assign(control.items.begin(), control.items.end());
            return list;
        }
    }
    return nullptr;
}

bool RecordingWindow::RequestClose() {
    closed = form.CloseQuery();
    return closed;
}

RecordingWindow& LastWindow() { return *lastWindow; }

}  // namespace test

std::unique_ptr<NativeWindow> CreateNativeWindow(const FormDescription& description, TForm& form) {
    auto window = std::make_unique<test::RecordingWindow>(description, form);
    test::lastWindow = window.get();
    return window;
}

}  // namespace mozavin::panel
