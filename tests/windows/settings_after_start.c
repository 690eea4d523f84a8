// SPDX-License-Identifier: MIT
/* Sets two of the library's settings through this program's own C runtime
 * after the program and the DLL (linked at load) have started, then asks
 * for an adapter. Built against the UCRT, whose copy of the environment is
 * not the DLL's runtime's: the DLL sees the settings only by reading the
 * process's environment, and then traces the time-out that it refuses to
 * standard error. */
#include <stdio.h>
#include <stdlib.h>

#include "MOZAVIN_I2C_USB.h"

int main(void) {
    if (_putenv_s("MOZAVIN_I2C_USB_TIMEOUT_MS", "soon") != 0 || _putenv_s("MOZAVIN_I2C_USB_TRACE", "1") != 0) {
        fputs("cannot set the settings\n", stderr);
        return 2;
    }
    printf("present %d\n", (int)I2C_USB_Present());
    fflush(stdout);
    return 0;
}
