// SPDX-License-Identifier: MIT
/* Calls the installed library: with no adapter attached it finds none and
 * refuses a transfer. */
#include <stdio.h>

#include "MOZAVIN_I2C_USB.h"

int main(void) {
    const unsigned char byte = 0;
    const int present = I2C_USB_Present();
    const int written = I2C_USB_Write(0xA0, 1, &byte, 0);
    printf("present %d opened %d write %d\n", present, I2C_USB_Opened(), written);
    return written == 0 && I2C_USB_Opened() == 0 ? 0 : 1;
}
