// SPDX-License-Identifier: MIT
// TForm1's handlers against the recording double of the library and the
// recording toolkit: the exact calls, their order and arguments, and what
// the memo and the label show.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "panel/Unit1.h"
#include "panel/forms/conversions.h"
#include "panel/forms/windows1252.h"
#include "tests/panel/library_double.h"
#include "tests/panel/recording_toolkit.h"

namespace mozavin::panel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Events_ = std::vector<std::string>;

// Presses the panel's buttons, picks list entries and asks the window to close, then compares what
// happened with exact expected strings. Library calls and what the window shows land in one event
// log, so a single comparison also checks the order between them. What the library answers comes
// from a script that must be set before the press it is meant for. Log and script outlive a single
// form, so they are reset whenever a fresh form is wanted. The later tests check the conversion
// functions directly and use a small form of their own to check how handlers are bound.
class PanelForm : public ::testing::Test {
protected:
    // The reset comes before the form is made, so whatever construction logs is still there for
    // the first test, which expects an empty log.
    void SetUp() override {
        ResetLibraryDouble();
        form = std::make_unique<TForm1>();
    }

    // These casts are unchecked. They hold only while the controls are the recording toolkit's own
    // types; with another toolkit linked they would be undefined behaviour.
    RecordingButton& Button(TButton* button) { return static_cast<RecordingButton&>(*button); }
    RecordingMemo& Memo() { return static_cast<RecordingMemo&>(*form->Memo1); }
    RecordingLabel& Label(TLabel* label) { return static_cast<RecordingLabel&>(*label); }
    RecordingEdit& Edit() { return static_cast<RecordingEdit&>(*form->Edit1); }
    RecordingListBox& List(TListBox* list) { return static_cast<RecordingListBox&>(*list); }

    std::unique_ptr<TForm1> form;
};

// The three starting values must agree: index 4 is the high digit and 14 the low one, and 4 * 16 +
// 14 = 78 = 0x4E.
TEST_F(PanelForm, StartsWithTheAddressShownAndNothingCalled) {
    EXPECT_EQ(LastWindow().caption, "USB VERS I2C");
    EXPECT_EQ(form->CircuitAddress, 0x4E);
    EXPECT_EQ(List(form->ListBox1).index, 4);
    EXPECT_EQ(List(form->ListBox2).index, 14);
    const std::vector<std::string> digits = {"0", "1", "2", "3", "4", "5", "6", "7",
                                             "8", "9", "A", "B", "C", "D", "E", "F"};
    EXPECT_EQ(List(form->ListBox1).items, digits);
    EXPECT_EQ(List(form->ListBox2).items, digits);
    EXPECT_TRUE(Memo().lines.empty());
    EXPECT_EQ(Label(form->Label1).caption, "Label1");
    EXPECT_EQ(Label(form->Label2).caption, "adresse circuit");
    EXPECT_EQ(Edit().text, "Edit1");
    EXPECT_TRUE(Events().empty()) << "selecting from code runs no handler and asks the library nothing";
}

// With a capture asked for, the log's first line says where the session's
// exchanges are kept; nothing else of the window changes.
TEST_F(PanelForm, ACaptureAskedForIsNamedInTheLog) {
    setenv("MOZAVIN_I2C_USB_CAPTURE", "/tmp/session.cap", 1);
    form = std::make_unique<TForm1>();
    unsetenv("MOZAVIN_I2C_USB_CAPTURE");
    EXPECT_THAT(Memo().lines, ElementsAre("capture des \xE9" "changes : /tmp/session.cap"));
    EXPECT_EQ(form->CircuitAddress, 0x4E);
}

TEST_F(PanelForm, ControlsAreMadeInFocusOrderThenTheLabels) {
    EXPECT_THAT(LastWindow().creationOrder, ElementsAre("Button1", "Button2", "Button3", "Memo1", "Button4",
                                                        "Edit1", "ListBox1", "ListBox2", "Label1", "Label2"));
}

// The button is a pointer to member because the table is built once while each case gets a new
// form. The events are the complete expected log, so an extra call fails a case as surely as a
// missing one.
struct PressCase {
    const char* what;
    std::function<void(LibraryScript&)> script;
    std::string editText;
    TButton* TForm1::*button;
    Events_ events;
};

// The cases also fix details of order: Ecriture reads the edit before it asks for the connection,
// and Lecture writes its memo line before the read, while Ecriture writes its lines only after a
// write that succeeded.
TEST_F(PanelForm, EachButtonMakesItsCallsAndShowsTheirOutcome) {
    const auto opened = [](LibraryScript& s) { s.opened = true; };
    const std::vector<PressCase> cases = {
        {"presence, adapter found", [](LibraryScript& s) { s.present = true; }, "Edit1", &TForm1::Button1,
         {"I2C_USB_Present()", "Memo1: carte pr\xE9sente"}},
        {"presence, no adapter", [](LibraryScript&) {}, "Edit1", &TForm1::Button1,
         {"I2C_USB_Present()", "Memo1: carte non pr\xE9sente"}},
        {"ouverture succeeds", [](LibraryScript& s) { s.open = true; }, "Edit1", &TForm1::Button2,
         {"I2C_USB_Open()", "Memo1: ouverture communication"}},
        {"ouverture fails", [](LibraryScript&) {}, "Edit1", &TForm1::Button2,
         {"I2C_USB_Open()", "Memo1: non ouverture"}},
        {"Lecture while not connected", [](LibraryScript&) {}, "Edit1", &TForm1::Button3, {"I2C_USB_Opened()"}},
        {"Lecture of 0x4E",
         [](LibraryScript& s) {
             // The label shows the byte in decimal, so 0x4E appears as 78.
             s.opened = s.read = true;
             s.readFills = 0x4E;
         },
         "Edit1", &TForm1::Button3,
         {"I2C_USB_Opened()", "Memo1: Lecture d'un octet ...", "I2C_USB_Read(0x4E, 1, buffer, 0)", "Label1: 78"}},
        {"Lecture that fails leaving the buffer", opened, "Edit1", &TForm1::Button3,
         {"I2C_USB_Opened()", "Memo1: Lecture d'un octet ...", "I2C_USB_Read(0x4E, 1, buffer, 0)", "Label1: 0"}},
        {"Lecture that fails after filling the buffer",
         [](LibraryScript& s) {
             // The read result stays false here, yet the label must show 5: Lecture shows its byte
             // whatever the call returns. In the case above nothing fills the byte and the label
             // shows 0, so the byte must start at zero.
             s.opened = true;
             s.readFills = 5;
         },
         "Edit1", &TForm1::Button3,
         {"I2C_USB_Opened()", "Memo1: Lecture d'un octet ...", "I2C_USB_Read(0x4E, 1, buffer, 0)", "Label1: 5"}},
        {"Ecriture while not connected", [](LibraryScript&) {}, "85", &TForm1::Button4,
         {"Edit1 read", "I2C_USB_Opened()"}},
        {"Ecriture succeeds",
         [](LibraryScript& s) { s.opened = s.writeWithBuffer = true; }, "85", &TForm1::Button4,
         {"Edit1 read", "I2C_USB_Opened()", "I2C_USB_ClearWriteBuffer()", "I2C_USB_FillBuffer(85)",
          "I2C_USB_WriteWithBuffer(0x4E)", "Memo1: Ecriture d'un octet ...", "Memo1: 85"}},
        {"Ecriture fails", opened, "85", &TForm1::Button4,
         {"Edit1 read", "I2C_USB_Opened()", "I2C_USB_ClearWriteBuffer()", "I2C_USB_FillBuffer(85)",
          "I2C_USB_WriteWithBuffer(0x4E)"}},
    };
    // The order inside the loop matters: the reset would wipe a script set earlier, and a new form
    // starts with "Edit1" in its edit, so both the script and the edit text are set after those
    // steps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLibraryDouble();
        form = std::make_unique<TForm1>();
        c.script(Script());
        Edit().text = c.editText;
        Button((*form).*c.button).Click();
        EXPECT_THAT(Events(), ElementsAreArray(c.events));
    }
}

TEST_F(PanelForm, LectureAndEcritureBeforeAnOpenLeaveTheWindowAsItWas) {
    Button(form->Button3).Click();
    Button(form->Button4).Click();
    EXPECT_TRUE(Memo().lines.empty());
    EXPECT_EQ(Label(form->Label1).caption, "Label1");
    EXPECT_THAT(Events(), ElementsAre("I2C_USB_Opened()", "Edit1 read", "I2C_USB_Opened()"));
}

// Numbers are cut to 8 bits: 300 = 256 + 44 gives 44, and -1 gives 255. Text that is not wholly a
// number, such as "12a" or "Edit1", counts as 0 and is still written.
TEST_F(PanelForm, TheWrittenByteIsTheLowByteOfTheEditText) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"Edit1", 0}, {"", 0}, {"300", 44}, {"-1", 255}, {"256", 0}, {"255", 255}, {"-256", 0}, {"12a", 0},
    };
    // The write has to succeed as well, because the memo lines checked below appear only then.
    Script().opened = Script().writeWithBuffer = true;
    for (const auto& [text, byte] : cases) {
        SCOPED_TRACE(text);
        Memo().lines.clear();
        // Several cases expect the same byte, so without this a call logged by an earlier case
        // could satisfy the Contains check.
        Events().clear();
        Edit().text = text;
        Button(form->Button4).Click();
        EXPECT_THAT(Events(), ::testing::Contains("I2C_USB_FillBuffer(" + std::to_string(byte) + ")"));
        EXPECT_THAT(Memo().lines, ElementsAre("Ecriture d'un octet ...", std::to_string(byte)));
    }
}

TEST_F(PanelForm, EveryPickRecomputesTheAddressFromBothLists) {
    struct Pick {
        TListBox* TForm1::*list;
        int index;
        // True goes through Pick, as a user's choice does, and recomputes the address; false sets
        // the index from code, which runs no handler.
        bool byOperator;
        int address;  // CircuitAddress afterwards
    };
    // Every case starts from indices 4 and 14. Picking 15 in the first list gives 15 * 16 + 14 =
    // 0xFE. In the last case, setting index 1 from code leaves 0x4E in place, and the following
    // pick of 3 reads both lists: 1 * 16 + 3 = 0x13.
    const std::vector<std::pair<const char*, std::vector<Pick>>> cases = {
        {"F in the first list with E in the second", {{&TForm1::ListBox1, 15, true, 0xFE}}},
        {"0 in both lists", {{&TForm1::ListBox1, 0, true, 0x0E}, {&TForm1::ListBox2, 0, true, 0x00}}},
        {"an odd address is kept", {{&TForm1::ListBox2, 15, true, 0x4F}}},
        {"a pick reads the other list too",
         {{&TForm1::ListBox1, 1, false, 0x4E}, {&TForm1::ListBox2, 3, true, 0x13}}},
    };
    Script().opened = true;
    for (const auto& [what, picks] : cases) {
        SCOPED_TRACE(what);
        ResetLibraryDouble();
        // Set again because the reset just cleared it; without an open connection Lecture would
        // stop before the read that is checked below.
        Script().opened = true;
        form = std::make_unique<TForm1>();
        for (const auto& pick : picks) {
            auto& list = List((*form).*pick.list);
            if (pick.byOperator) {
                list.Pick(pick.index);
            } else {
                list.SetItemIndex(pick.index);
            }
            EXPECT_EQ(form->CircuitAddress, pick.address);
        }
        Button(form->Button3).Click();
        char expected[64];
        // The format has to match the one the library double logs with: two upper-case hex digits
        // after 0x.
        std::snprintf(expected, sizeof expected, "I2C_USB_Read(0x%02X, 1, buffer, 0)", picks.back().address);
        EXPECT_THAT(Events(), ::testing::Contains(std::string(expected)));
    }
}

TEST_F(PanelForm, WithoutAPickReadsAndWritesGoTo0x4E) {
    Script().opened = Script().writeWithBuffer = true;
    Button(form->Button3).Click();
    Button(form->Button4).Click();
    EXPECT_THAT(Events(), ::testing::IsSupersetOf({"I2C_USB_Read(0x4E, 1, buffer, 0)", "I2C_USB_WriteWithBuffer(0x4E)"}));
}

// One form is kept through all presses while the script changes between them. The read of 200
// returns failure but still reaches the label. The last Lecture finds no connection, so it adds no
// memo line and leaves 200 standing.
TEST_F(PanelForm, TheMemoKeepsEveryLineAndTheLabelTheLastRead) {
    Script().open = true;
    Button(form->Button2).Click();
    Script().open = false;
    Button(form->Button2).Click();  // pressed again while connected: the new open's result
    Button(form->Button1).Click();
    Script().opened = true;
    Script().readFills = 200;
    Button(form->Button3).Click();
    Script().opened = false;
    Button(form->Button3).Click();
    EXPECT_THAT(Memo().lines, ElementsAre("ouverture communication", "non ouverture", "carte non pr\xE9sente",
                                          "Lecture d'un octet ..."));
    EXPECT_EQ(Label(form->Label1).caption, "200");
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "I2C_USB_Open()"), 2) << "presence never opens";
}

TEST_F(PanelForm, ClosingClosesAnOpenConnectionAndTheWindow) {
    Script().opened = true;
    EXPECT_TRUE(LastWindow().RequestClose());
    EXPECT_THAT(Events(), ElementsAre("I2C_USB_Opened()", "I2C_USB_Close()"));

    // The second half needs an empty log and a closed connection, so that a missing close call can
    // be told from the one logged above.
    ResetLibraryDouble();
    form = std::make_unique<TForm1>();
    EXPECT_TRUE(LastWindow().RequestClose());
    EXPECT_THAT(Events(), ElementsAre("I2C_USB_Opened()")) << "no close call while not connected";
}

TEST(AddressFromLists, HighDigitTimesSixteenPlusLowDigitIn8Bits) {
    EXPECT_EQ(AddressFromLists(4, 14), 0x4E);
    EXPECT_EQ(AddressFromLists(15, 15), 0xFF);
    EXPECT_EQ(AddressFromLists(0, 0), 0x00);
    // An index beyond the digits shows the cut to 8 bits: 16 * 16 + 1 = 257 = 0x101, which leaves
    // 0x01.
    EXPECT_EQ(AddressFromLists(16, 1), 0x01);
}

// The default 9 is the result of no valid text in the table, so a 9 means the text was refused.
// Both ends of the 32-bit range are accepted and one step beyond either is not. The lowest value
// is written as a subtraction because 2147483648 by itself does not fit an int.
TEST(StrToIntDef, DecimalWithAnOptionalMinusElseTheDefault) {
    const std::vector<std::tuple<std::string, int>> cases = {
        {"85", 85},       {"-1", -1},      {"0", 0},        {"-0", 0},         {"007", 7},
        {"2147483647", 2147483647},        {"-2147483648", -2147483647 - 1},  {"2147483648", 9},
        {"-2147483649", 9},                {"", 9},         {"-", 9},          {"Edit1", 9},
        {"12a", 9},       {" 5", 9},       {"5 ", 9},       {"+5", 9},         {"0x10", 9},
        {"$10", 9},       {"--1", 9},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(StrToIntDef(text, 9), value) << '"' << text << '"';
}

TEST(NumberText, PlainDecimalDigits) {
    EXPECT_EQ(NumberText(0), "0");
    EXPECT_EQ(NumberText(5), "5");
    EXPECT_EQ(NumberText(78), "78");
    EXPECT_EQ(NumberText(255), "255");
}

TEST(Windows1252, PanelTextsAndTheHighControlRange) {
    EXPECT_EQ(FromWindows1252("carte pr\xE9sente"), u"carte présente");
    EXPECT_EQ(ToWindows1252(u"carte présente"), "carte pr\xE9sente");
    EXPECT_EQ(FromWindows1252("\x80\x85\x9F"), u"€…Ÿ");
    EXPECT_EQ(ToWindows1252(u"€…Ÿ"), "\x80\x85\x9F");
    // The emoji takes two UTF-16 units but must give one '?'. U+0080 has no byte either, since
    // Windows-1252 uses 0x80 for the euro sign.
    EXPECT_EQ(ToWindows1252(u"\u4E2D-\U0001F600-\u0080"), "?-?-?") << "no such byte, one '?' per character";
}

// This includes the zero byte and the five bytes to which Windows-1252 assigns no character, such
// as 0x81. Each must map to a character of its own, or the way back would lose it.
TEST(Windows1252, EveryByteComesBackUnchanged) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    EXPECT_EQ(ToWindows1252(FromWindows1252(all)), all);
}

// The form machinery itself: handlers are bound by the names the
// description gives, and a description the form does not match is refused.
class ProbeForm : public TForm {
public:
    // The handlers are published while the base class is being built, before clicks and
    // refuseClose_ are initialised, so none of them may run until construction is over.
    ProbeForm(const FormDescription& description, bool refuseClose)
        : TForm(description, {Publish("Click", this, &ProbeForm::Click), Publish("Close", this, &ProbeForm::Close)}),
          refuseClose_(refuseClose) {}
    void Click(TObject*) { ++clicks; }
    // The action is left as the caller set it unless the close is refused.
    void Close(TObject*, TCloseAction& action) {
        if (refuseClose_) action = TCloseAction::caNone;
    }
    TButton* Find(std::string_view name) { return FindComponent<TButton>(name); }
    int clicks = 0;

private:
    bool refuseClose_;
};

// The span and the view own nothing, so the tests keep the control array in a local that outlives
// the construction of the form.
FormDescription ProbeDescription(std::span<const ControlDescription> controls, std::string_view onClose) {
    return {.name = "Probe", .className = "TProbe", .bounds = {0, 0, 100, 100}, .clientWidth = 92,
            .clientHeight = 73, .font = {"MS Sans Serif", 11, 8}, .onClose = onClose, .controls = controls};
}

TEST(Forms, BindsHandlersByNameAndHonoursARefusedClose) {
    const ControlDescription controls[] = {
        {.name = "Go", .kind = ControlKind::Button, .bounds = {0, 0, 10, 10}, .text = "go", .tabOrder = 0,
         .onClick = "Click"},
        {.name = "Note", .kind = ControlKind::Label, .bounds = {0, 20, 10, 10}, .text = "note"},
    };
    ProbeForm form(ProbeDescription(controls, "Close"), true);
    static_cast<RecordingButton*>(form.Find("Go"))->Click();
    EXPECT_EQ(form.clicks, 1);
    EXPECT_FALSE(LastWindow().RequestClose()) << "caNone keeps the window";
    EXPECT_THROW(form.Find("Note"), Exception) << "a label is no button";
    EXPECT_THROW(form.Find("Missing"), Exception);
}

TEST(Forms, RefusesADescriptionTheFormDoesNotMatch) {
    const ControlDescription unknownHandler[] = {
        {.name = "Go", .kind = ControlKind::Button, .bounds = {0, 0, 10, 10}, .text = "go", .onClick = "Other"}};
    EXPECT_THROW(ProbeForm(ProbeDescription(unknownHandler, ""), false), Exception);
    // "Close" is a published name, so the lookup alone would succeed. The refusal must come from
    // its signature, which takes a close action that a click does not supply.
    const ControlDescription closeAsClick[] = {
        {.name = "Go", .kind = ControlKind::Button, .bounds = {0, 0, 10, 10}, .text = "go", .onClick = "Close"}};
    EXPECT_THROW(ProbeForm(ProbeDescription(closeAsClick, ""), false), Exception);
    const ControlDescription labelWithClick[] = {
        {.name = "Note", .kind = ControlKind::Label, .bounds = {0, 0, 10, 10}, .text = "n", .onClick = "Click"}};
    EXPECT_THROW(ProbeForm(ProbeDescription(labelWithClick, ""), false), Exception);
    // With no controls at all, the close handler is the only thing left to refuse.
    EXPECT_THROW(ProbeForm(ProbeDescription({}, "Click"), false), Exception) << "a click method as close handler";
}

}  // namespace
}  // namespace mozavin::panel::test
