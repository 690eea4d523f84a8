// SPDX-License-Identifier: MIT
// The Qt panel over the in-process simulated adapter (tests/support, with
// the standard chips), as scripts/screenshots.sh photographs it: a working
// session, "presence", "ouverture", 85 written to the I/O expander (address
// byte 0x4E) and read back, then "ready" on standard output. The panel then
// runs until its window is closed.
//   panel_screenshot
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <cstdio>

#include "panel/Unit1.h"

using namespace mozavin::panel;

int main(int argc, char** argv) {
    TApplication application;
    Application->Initialize(argc, argv);
    Application->CreateForm(Form1);
    Form1->Show();
    QWidget* window = nullptr;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "Form1") window = widget;
    }
    if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return 1;

    const auto click = [window](const char* button) {
        QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
    };
    click("Button1");  // presence
    click("Button2");  // ouverture
    auto* value = window->findChild<QLineEdit*>("Edit1");
    value->clear();
    QTest::keyClicks(value, "85");
    click("Button4");  // Ecriture
    click("Button3");  // Lecture
    std::puts("ready");
    std::fflush(stdout);
    Application->Run();
    return 0;
}
