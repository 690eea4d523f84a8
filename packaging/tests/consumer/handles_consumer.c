// SPDX-License-Identifier: MIT
/* Calls the installed handle library: with no adapter attached it lists
 * none, finds none to open, and refuses a transfer on a handle not open. */
#include <stdio.h>

#include "MOZAVIN_I2C_USB_Handles.h"

int main(void) {
    const unsigned char byte = 0;
    int32_t count = -1;
    int32_t handle = -1;
    const int32_t listed = I2C_USBH_ListAdapters(NULL, 0, &count);
    const int32_t opened = I2C_USBH_Open(NULL, &handle, NULL);
    const int32_t written = I2C_USBH_Write(1, 0xA0, 1, &byte);
    printf("listed %d (%d adapters), open: %s, write: %s\n", (int)listed, (int)count, I2C_USBH_CauseText(opened),
           I2C_USBH_CauseText(written));
    return listed == I2C_USBH_OK && count == 0 && opened == I2C_USBH_NO_ADAPTER && written == I2C_USBH_NOT_OPEN ? 0 : 1;
}
