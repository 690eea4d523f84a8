// SPDX-License-Identifier: MIT
/* Looks for the adapter, opens it and says what it found. */
#include <stdio.h>

#include "MOZAVIN_I2C_USB.h"

int main(void) {
    if (!I2C_USB_Present()) {
        printf("No adapter 0451:3411 found among the HID devices.\n");
        return 1;
    }
    printf("Adapter 0451:3411 found.\n");
    if (!I2C_USB_Open()) {
        printf("The adapter could not be opened.\n");
        return 1;
    }
    printf("Adapter opened.\n");
    I2C_USB_Close();
    return 0;
}
