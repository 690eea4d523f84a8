// SPDX-License-Identifier: MIT
// The Qt panel against the library and a simulated adapter with its standard
// chips, the I/O expander at 0x27 (the panel's address byte 0x4E) among
// them: built once over the in-process simulation, and once over the real
// library, for the test VM, where the adapter is a uhid device, and for the
// host, where it is the library's built-in simulated adapter.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "library/MOZAVIN_I2C_USB.h"
#include "tests/panel/qt_test_main.h"

namespace mozavin::panel::test {
namespace {

using PanelWithAdapter = ShownForm;

TEST_F(PanelWithAdapter, PresenceOpenWriteAndReadBackAtTheExpander) {
    const auto click = [this](const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); };
    click("Button1");
    click("Button2");
    auto* edit = Child<QLineEdit>("Edit1");
    edit->clear();
    QTest::keyClicks(edit, "85");
    click("Button4");
    click("Button3");
    EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(),
              QString::fromUtf8("carte présente\nouverture communication\nEcriture d'un octet ...\n85\n"
                                "Lecture d'un octet ..."));
    EXPECT_EQ(Child<QLabel>("Label1")->text(), "85");

    EXPECT_TRUE(window->close());
    EXPECT_EQ(I2C_USB_Opened(), 0) << "closing the window closed the connection";
}

}  // namespace
}  // namespace mozavin::panel::test

PANEL_QT_TEST_MAIN()
