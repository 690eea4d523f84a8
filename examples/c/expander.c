// SPDX-License-Identifier: MIT
/* An 8-bit I/O expander (PCF8574 type) at 0x27: drives the low four pins as
 * outputs and reads the high four as inputs.
 *
 * The port is quasi-bidirectional: a pin written 0 is pulled low, a pin
 * written 1 is weakly high, so a device outside can pull it low and a read
 * sees that. Pins meant as inputs are therefore always written 1. Writing a
 * byte sets all eight pins; reading a byte gives their levels. */
#include <stdio.h>

#include "MOZAVIN_I2C_USB.h"

enum { EXPANDER_ADDRESS = 0x27, INPUT_PINS = 0xF0 };

int main(void) {
    const unsigned char address_byte = EXPANDER_ADDRESS << 1;
    int failed = 0;

    if (!I2C_USB_Open()) {
        fprintf(stderr, "expander: no adapter could be opened\n");
        return 1;
    }
    /* One output low at a time (an LED to the supply lights), inputs high. */
    for (int pin = 0; pin < 4 && !failed; ++pin) {
        const unsigned char out = (unsigned char)(INPUT_PINS | (0x0F & ~(1u << pin)));
        unsigned char port = 0;
        failed = !I2C_USB_Write(address_byte, 1, &out, 0) || !I2C_USB_Read(address_byte, 1, &port, 0);
        if (!failed) printf("P%d low: wrote 0x%02x, port reads 0x%02x, inputs P7-P4 0x%x\n", pin, out, port, port >> 4);
    }
    /* Every pin high again: all of them inputs. */
    const unsigned char idle = 0xFF;
    failed = failed || !I2C_USB_Write(address_byte, 1, &idle, 0);
    I2C_USB_Close();
    if (failed) {
        fprintf(stderr, "expander: the chip at 0x%02x did not answer\n", EXPANDER_ADDRESS);
        return 1;
    }
    return 0;
}
