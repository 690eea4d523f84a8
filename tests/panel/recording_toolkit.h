// SPDX-License-Identifier: MIT
// A toolkit layer without any window system: the controls keep their state
// in memory, log what the form shows into the library double's event log,
// and let a test press buttons, pick list items, type and close.
#pragma once

#include <string>
#include <vector>

#include "panel/forms/native_window.h"

namespace mozavin::panel::test {

class RecordingButton final : public TButton {
public:
    using TButton::TButton;
    void Click() {
        if (OnClick) OnClick(this);
    }
};

class RecordingMemo final : public TMemo {
public:
    using TMemo::TMemo;
    void AddLine(const std::string& line) override;
    std::vector<std::string> lines;
};

class RecordingEdit final : public TEdit {
public:
    using TEdit::TEdit;
    std::string Text() const override;
    std::string text;
};

class RecordingLabel final : public TLabel {
public:
    using TLabel::TLabel;
    void SetCaption(const std::string& caption) override;
    std::string caption;
};

class RecordingListBox final : public TListBox {
public:
    using TListBox::TListBox;
    int ItemIndex() const override { return index; }
    void SetItemIndex(int value) override { index = value; }
    // The operator picks an item.
    void Pick(int value) {
        index = value;
        if (OnClick) OnClick(this);
    }
    std::vector<std::string> items;
    int index = -1;
};

class RecordingWindow final : public NativeWindow {
public:
    RecordingWindow(const FormDescription& describedBy, TForm& owner) : description(describedBy), form(owner) {}
    std::unique_ptr<TControl> CreateControl(const ControlDescription& control) override;
    void SetCaption(const std::string& text) override { caption = text; }
    void Show() override { shown = true; }
    // The operator closes the window; true when it closed.
    bool RequestClose();

    const FormDescription& description;
    TForm& form;
    std::string caption;
    bool shown = false;
    bool closed = false;
    std::vector<std::string> creationOrder;
};

// The window that CreateNativeWindow made last.
RecordingWindow& LastWindow();

}  // namespace mozavin::panel::test
