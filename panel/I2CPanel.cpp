// SPDX-License-Identifier: MIT
// I2CPanel: the operator's test window for the USB-to-I2C adapter.
#include "panel/Unit1.h"

using namespace mozavin::panel;

int main(int argc, char** argv) {
    TApplication application;  // reached as Application
    try {
        Application->Initialize(argc, argv);
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& exception) {
        Application->ShowException(exception);
    }
    return 0;
}
