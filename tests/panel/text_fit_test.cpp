// SPDX-License-Identifier: MIT
// The Win32 panel's texts in a Wine prefix as a new user has it: the form's
// own font, and every text inside the place the form gives its control, as
// the form was laid out. Measured in the font each control draws with.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/Unit1.h"

using namespace mozavin::panel;

namespace {

std::string TextOf(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string ClassOf(HWND window) {
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Measures texts in the font a control draws with.
class ControlFont {
public:
    explicit ControlFont(HWND control) : control_(control), dc_(GetDC(control)) {
        previous_ = SelectObject(dc_, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    }
    ~ControlFont() {
        SelectObject(dc_, previous_);
        ReleaseDC(control_, dc_);
    }
    ControlFont(const ControlFont&) = delete;
    ControlFont& operator=(const ControlFont&) = delete;

    SIZE Extent(const std::string& text) const {
        SIZE size = {};
        GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size;
    }
    std::string Face() const {
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc_, sizeof face, face);
        return face;
    }
    TEXTMETRICA Metrics() const {
        TEXTMETRICA metrics = {};
        GetTextMetricsA(dc_, &metrics);
        return metrics;
    }

private:
    HWND control_;
    HDC dc_;
    HGDIOBJ previous_;
};

RECT ClientOf(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    return client;
}

class PanelTextFit : public testing::Test {
protected:
    void SetUp() override {
        Application->CreateForm(Form1);
        window_ = FindWindowA("TForm1", "USB VERS I2C");
        ASSERT_NE(window_, nullptr);
    }

    // The control the description places at its bounds, found by its place.
    HWND ControlAt(const ControlDescription& description) const {
        for (HWND child = GetWindow(window_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT bounds;
            GetWindowRect(child, &bounds);
            MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&bounds), 2);
            const auto& b = description.bounds;
            if (bounds.left == b.left && bounds.top == b.top && bounds.right - bounds.left == b.width &&
                bounds.bottom - bounds.top == b.height) {
                return child;
            }
        }
        return nullptr;
    }

    const ControlDescription& Described(std::string_view name) const {
        for (const auto& control : Form1Description.controls) {
            if (control.name == name) return control;
        }
        throw Exception("no control " + std::string(name));
    }

    // Clicks a button as the window receives the click.
    void Click(std::string_view name) {
        const HWND button = ControlAt(Described(name));
        SendMessageA(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }

    TApplication application_;
    HWND window_ = nullptr;
};

TEST_F(PanelTextFit, EveryControlDrawsInTheFormsFont) {
    const auto& font = Form1Description.font;
    for (const auto& description : Form1Description.controls) {
        SCOPED_TRACE(std::string(description.name));
        const HWND control = ControlAt(description);
        ASSERT_NE(control, nullptr) << "no control at the place the form gives it";
        const ControlFont measure(control);
        EXPECT_EQ(measure.Face(), font.name);
        const auto metrics = measure.Metrics();
        EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, font.height);
    }
}

// What each kind of control shows inside its frame: a label its client
// area, a button its face inside the 3-D edge, an edit its formatting
// rectangle, a list box each item's line.
TEST_F(PanelTextFit, EveryTextFitsItsControl) {
    const int edge = GetSystemMetrics(SM_CXEDGE);
    for (const auto& description : Form1Description.controls) {
        SCOPED_TRACE(std::string(description.name));
        const HWND control = ControlAt(description);
        ASSERT_NE(control, nullptr);
        const ControlFont measure(control);
        const std::string kind = ClassOf(control);
        const RECT client = ClientOf(control);
        if (description.kind == ControlKind::ListBox) {
            const auto items = static_cast<int>(SendMessageA(control, LB_GETCOUNT, 0, 0));
            ASSERT_EQ(items, static_cast<int>(description.items.size()));
            const auto itemHeight = static_cast<int>(SendMessageA(control, LB_GETITEMHEIGHT, 0, 0));
            for (int i = 0; i < items; ++i) {
                std::string item(static_cast<std::size_t>(SendMessageA(control, LB_GETTEXTLEN, i, 0)) + 1, '\0');
                item.resize(static_cast<std::size_t>(
                    SendMessageA(control, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
                const SIZE size = measure.Extent(item);
                EXPECT_LE(size.cx, client.right) << item;
                EXPECT_LE(size.cy, itemHeight) << item;
            }
            continue;
        }
        const std::string text = TextOf(control);
        const SIZE size = measure.Extent(text);
        RECT room = client;
        if (kind == "Button") {
            InflateRect(&room, -2 * edge, -2 * edge);
        } else if (kind == "Edit") {
            SendMessageA(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        }
        EXPECT_LE(size.cx, room.right - room.left) << "\"" << text << "\" is " << size.cx << " pixels wide";
        EXPECT_LE(size.cy, room.bottom - room.top) << "\"" << text << "\" is " << size.cy << " pixels high";
    }
}

// Without an adapter, "presence" logs its answer on one line of the memo.
TEST_F(PanelTextFit, TheAnswerToPresenceTakesOneLineOfTheMemo) {
    Click("Button1");
    const HWND memo = ControlAt(Described("Memo1"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(TextOf(memo), "carte non pr\xE9sente\r\n");
    // The line, and the empty line after its line end.
    EXPECT_EQ(SendMessageA(memo, EM_GETLINECOUNT, 0, 0), 2);
}

}  // namespace
