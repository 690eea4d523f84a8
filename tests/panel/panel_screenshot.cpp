// Saves a picture of the Qt panel, offscreen, over the real library, after
// one press on "presence":
//   panel_screenshot FILE.png
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <cstdio>

#include "panel/Unit1.h"

using namespace mozavin::panel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: panel_screenshot FILE.png\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application;
    Application->Initialize(argc, argv);
    Application->CreateForm(Form1);
    Form1->Show();
    QWidget* window = nullptr;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "Form1") window = widget;
    }
    if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return 1;
    QTest::mouseClick(window->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    return window->grab().save(argv[1]) ? 0 : 1;
}
