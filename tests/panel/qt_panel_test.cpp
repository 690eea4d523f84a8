// SPDX-License-Identifier: MIT
// The Qt panel offscreen, with real mouse clicks and key presses: places,
// sizes, texts, items, focus order and font as the window description gives
// them, and the handlers reached through the widgets. The library is the
// recording double.
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gmock/gmock.h>

#include "tests/panel/library_double.h"
#include "tests/panel/qt_test_main.h"

namespace mozavin::panel::test {
namespace {

using ::testing::ElementsAre;

// SetUp resets the library double before the base class builds and shows the form, so a test
// starts with a fresh script and event log and with the form already on the offscreen platform.
// The tests find widgets by object name, send them real mouse and key events, and then compare
// widget state, the form's CircuitAddress or the recorded library calls. What the library is to
// answer goes into Script() before the click that needs it. Events() keeps growing during a test,
// so one that checks a single action in the middle clears it first.
class QtPanel : public ShownForm {
protected:
    void SetUp() override {
        ResetLibraryDouble();
        ShownForm::SetUp();
    }

    void Click(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
    QString MemoText() { return Child<QPlainTextEdit>("Memo1")->toPlainText(); }
};

TEST_F(QtPanel, WindowPlaceCaptionAndBackground) {
    EXPECT_EQ(window->pos(), QPoint(222, 146));
    // 544 - 8 = 536 wide and 375 - 27 = 348 high: Qt's size() leaves out the window frame.
    EXPECT_EQ(window->size(), QSize(536, 348)) << "544 x 375 less the classic frame";
    EXPECT_EQ(window->windowTitle(), "USB VERS I2C");
    // The role only picks the palette colour; the fill flag checked next makes Qt paint it.
    EXPECT_EQ(window->backgroundRole(), QPalette::Button);
    EXPECT_TRUE(window->autoFillBackground());
    EXPECT_EQ(window->layout(), nullptr) << "controls keep their places when the window is resized";
}

TEST_F(QtPanel, ControlsStandWhereTheDescriptionPutsThem) {
    struct Expected {
        const char* name;
        const char* className;
        QRect geometry;
        QString text;
    };
    const Expected controls[] = {
        {"Button1", "QPushButton", {32, 56, 65, 33}, "presence"},
        {"Button2", "QPushButton", {128, 56, 73, 33}, "ouverture"},
        {"Button3", "QPushButton", {328, 56, 57, 33}, "Lecture"},
        {"Memo1", "QPlainTextEdit", {40, 120, 113, 97}, ""},
        {"Button4", "QPushButton", {424, 112, 73, 33}, "Ecriture"},
        {"Edit1", "QLineEdit", {424, 56, 65, 21}, "Edit1"},
        {"ListBox1", "QListWidget", {232, 80, 33, 41}, ""},
        {"ListBox2", "QListWidget", {264, 80, 33, 41}, ""},
        {"Label1", "QLabel", {336, 128, 32, 13}, "Label1"},
        {"Label2", "QLabel", {232, 56, 68, 13}, "adresse circuit"},
    };
    for (const auto& expected : controls) {
        SCOPED_TRACE(expected.name);
        auto* widget = Child<QWidget>(expected.name);
        // A missing widget ends the whole test here, because the lines below dereference the
        // pointer.
        ASSERT_NE(widget, nullptr);
        // The meta-object names the most derived class that has one, so a subclass with its own
        // Q_OBJECT would fail here.
        EXPECT_STREQ(widget->metaObject()->className(), expected.className);
        EXPECT_EQ(widget->geometry(), expected.geometry);
        EXPECT_TRUE(widget->isVisible());
        // No more than one of the casts succeeds for a widget. A list matches none of them, so its
        // text stays empty, as its row in the table expects.
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) text = memo->toPlainText();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        EXPECT_EQ(text, expected.text);
    }
}

TEST_F(QtPanel, ListsHoldTheSixteenDigitsAndShowTheStartAddress) {
    for (const char* name : {"ListBox1", "ListBox2"}) {
        SCOPED_TRACE(name);
        auto* list = Child<QListWidget>(name);
        ASSERT_EQ(list->count(), 16);
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
        EXPECT_EQ(items.join(""), "0123456789ABCDEF");
        // At 13 pixels a line, three lines take 39 of the list's 41 pixels, so the later digits
        // are reached by scrolling.
        EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 13);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
    // The rows are the two hex digits of the address: 4 and 14 give 4 * 16 + 14 = 78, which is
    // 0x4E.
    EXPECT_EQ(Child<QListWidget>("ListBox1")->currentRow(), 4);
    EXPECT_EQ(Child<QListWidget>("ListBox2")->currentRow(), 14);
}

TEST_F(QtPanel, FontIsTheDescriptionsOrTheClosestAtHand) {
    auto* label = Child<QLabel>("Label2");
    // QFont holds what was asked for; QFontInfo tells which font was really matched.
    const QFontInfo font(label->font());
    EXPECT_THAT(font.family().toStdString(), ::testing::AnyOf("MS Sans Serif", "Tahoma"));
    EXPECT_FALSE(font.bold());
    EXPECT_FALSE(font.italic());
    // The label was sized to its text in the original font: 68 pixels.
    const int width = QFontMetrics(label->font()).horizontalAdvance("adresse circuit");
    EXPECT_GE(width, 67);
    EXPECT_LE(width, 69);
    EXPECT_EQ(Child<QPushButton>("Button1")->font(), label->font()) << "one font for every control";
}

TEST_F(QtPanel, TabMovesThroughTheControlsInTheirOrder) {
    // Without an active window Qt has no focus widget, and the key clicks below would have no
    // target.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Child<QWidget>("Button1")->setFocus();
    QStringList visited;
    // Eight controls take the focus, so the eighth Tab must come back to Button1; an extra widget
    // in the chain would shift the list. Memo1 has to let Tab through, which an editable
    // QPlainTextEdit by default takes as text.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited.join(" "), "Button2 Button3 Memo1 Button4 Edit1 ListBox1 ListBox2 Button1");
    EXPECT_EQ(Child<QLabel>("Label1")->focusPolicy(), Qt::NoFocus);
}

TEST_F(QtPanel, ClicksRunTheHandlersAndTextsArriveInFrench) {
    Script().present = true;
    Click("Button1");
    Script().present = false;
    Click("Button1");
    EXPECT_EQ(MemoText(), QString::fromUtf8("carte présente\ncarte non présente"));

    Script().opened = Script().read = true;
    // The label shows the byte in decimal: 0x4E is 78.
    Script().readFills = 0x4E;
    Click("Button3");
    EXPECT_EQ(Child<QLabel>("Label1")->text(), "78");

    auto* edit = Child<QLineEdit>("Edit1");
    edit->clear();
    // 300 does not fit a byte, and its low eight bits are sent: 300 - 256 = 44. The field is
    // cleared first because it starts with the text "Edit1".
    QTest::keyClicks(edit, "300");
    Script().writeWithBuffer = true;
    Events().clear();
    Click("Button4");
    EXPECT_THAT(Events(), ElementsAre("I2C_USB_Opened()", "I2C_USB_ClearWriteBuffer()", "I2C_USB_FillBuffer(44)",
                                      "I2C_USB_WriteWithBuffer(0x4E)"));
    EXPECT_TRUE(MemoText().endsWith("Lecture d'un octet ...\nEcriture d'un octet ...\n44"));
}

TEST_F(QtPanel, PicksByMouseAndKeyboardSetTheAddress) {
    auto* high = Child<QListWidget>("ListBox1");
    high->scrollToItem(high->item(15));
    // Item views take mouse events on their viewport, and visualItemRect gives viewport
    // coordinates. Item 15 has to be scrolled into view first, or the click would miss it.
    QTest::mouseClick(high->viewport(), Qt::LeftButton, {}, high->visualItemRect(high->item(15)).center());
    EXPECT_EQ(high->currentRow(), 15);
    // Row 15 is the high digit and the low list still stands at 14: 15 * 16 + 14 = 0xFE.
    EXPECT_EQ(form->CircuitAddress, 0xFE);

    auto* low = Child<QListWidget>("ListBox2");
    low->setFocus();
    // Down moves the low list from row 14 to 15, so a change made by key must update the address
    // just as a click does.
    QTest::keyClick(low, Qt::Key_Down);
    EXPECT_EQ(form->CircuitAddress, 0xFF);
}

TEST_F(QtPanel, ClosingTheWindowClosesTheConnection) {
    Script().opened = true;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // The log was not cleared, so this exact list also shows that building and showing the form
    // recorded no events.
    EXPECT_THAT(Events(), ElementsAre("I2C_USB_Opened()", "I2C_USB_Close()"));
}

}  // namespace
}  // namespace mozavin::panel::test

// The macro defines main, so it has to stand outside the namespaces.
PANEL_QT_TEST_MAIN()
