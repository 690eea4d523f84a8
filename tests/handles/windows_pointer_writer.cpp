// SPDX-License-Identifier: MIT
// The other program of the register race (windows_e2e_test.cpp, and the
// real-stack tier's probe): opens the adapter at the path given through
// the handle DLL and sets the EEPROM's register pointer to 0 again and
// again, as any register access of its own would, until the named event
// given is set.
//   i2c_handles_windows_pointer_writer PATH EVENT
// Exits with 0 once stopped, 2 on wrong arguments, 3 without the event, or
// 100 plus the cause of the call that failed.
#include <windows.h>

#include "MOZAVIN_I2C_USB_Handles.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (stop == nullptr) return 3;
    int32_t handle = 0;
    if (const int32_t cause = I2C_USBH_Open(argv[1], &handle, nullptr); cause != I2C_USBH_OK) return 100 + cause;
    I2C_USBH_SetTimeout(handle, 5000);
    const unsigned char zero = 0;
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        if (const int32_t cause = I2C_USBH_Write(handle, 0xA0, 1, &zero); cause != I2C_USBH_OK) return 100 + cause;
    }
    I2C_USBH_Close(handle);
    return 0;
}
