// SPDX-License-Identifier: MIT
// Helpers of the Qt panel tests: the form shown offscreen, its widgets found
// by their control names, and texts compared as the operator reads them.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "panel/Unit1.h"

// Failure messages show Qt's texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace mozavin::panel::test {

class ShownForm : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->Show();
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "Form1" && widget->isVisible()) window = widget;
        }
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    template <class Widget>
    Widget* Child(const char* name) const {
        auto* child = window->findChild<Widget*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    std::unique_ptr<TForm1> form;
    QWidget* window = nullptr;
};

}  // namespace mozavin::panel::test

// Qt wants its application object before any widget: the panel's own
// Initialize makes it, with the panel's style. Headless unless told
// otherwise, also when the build lists the tests.
#define PANEL_QT_TEST_MAIN()                                             \
    int main(int argc, char** argv) {                                    \
        ::testing::InitGoogleTest(&argc, argv);                          \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))              \
            qputenv("QT_QPA_PLATFORM", "offscreen");                     \
        mozavin::panel::TApplication application;                        \
        mozavin::panel::Application->Initialize(argc, argv);             \
        return RUN_ALL_TESTS();                                          \
    }
