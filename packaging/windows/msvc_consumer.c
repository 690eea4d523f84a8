// SPDX-License-Identifier: MIT
/* A program of the kind Visual C++ builds, linked against the package's
 * MOZAVIN_I2C_USB.lib (Microsoft's import library format) rather than the
 * MinGW one: built with clang for the MSVC target and lld-link, with no C
 * run-time, by wine_install_test.sh. It calls all twelve exports with no
 * adapter attached and exits 0 when each answers as a closed library does. */
#include "MOZAVIN_I2C_USB.h"

int start(void) {
    unsigned char data[2] = {0x00, 0x12};
    int wrong = 0;
    wrong += I2C_USB_Opened() != 0;
    wrong += I2C_USB_Present() != 0;
    wrong += I2C_USB_Open() != 0;
    I2C_USB_Close();
    wrong += I2C_USB_Write(0xA0, 2, data, 1) != 0;
    wrong += I2C_USB_Read(0xA0, 2, data, 1) != 0;
    I2C_USB_ClearWriteBuffer();
    I2C_USB_FillBuffer(0x12);
    wrong += I2C_USB_WriteWithBuffer(0xA0) != 0;
    wrong += I2C_USB_ReadWithBuffer(0xA0, 1) != 0;
    I2C_USB_ClearReadPointer();
    wrong += I2C_USB_GetBuffer() != 0;
    return wrong;
}
