// SPDX-License-Identifier: MIT
/* A temperature sensor (LM75 type) at 0x48: reads the temperature in degrees
 * Celsius.
 *
 * Register 0 holds the temperature in two bytes, most significant first: a
 * two's complement number of half degrees in the top 9 bits. The adapter
 * has no repeated start, so the register pointer is set by a write of its
 * own, and the read that follows starts from it. */
#include <stdio.h>

#include "MOZAVIN_I2C_USB.h"

enum { SENSOR_ADDRESS = 0x48, TEMPERATURE_REGISTER = 0 };

/* The register's two bytes as degrees Celsius. */
static double celsius(unsigned char high, unsigned char low) {
    int half_degrees = (high << 1) | (low >> 7); /* the top 9 bits */
    if (half_degrees & 0x100) half_degrees -= 0x200; /* two's complement */
    return half_degrees / 2.0;
}

int main(void) {
    const unsigned char address_byte = SENSOR_ADDRESS << 1;
    const unsigned char pointer = TEMPERATURE_REGISTER;
    unsigned char value[2];

    if (!I2C_USB_Open()) {
        fprintf(stderr, "temperature: no adapter could be opened\n");
        return 1;
    }
    const int read = I2C_USB_Write(address_byte, 1, &pointer, 0) && I2C_USB_Read(address_byte, 2, value, 1);
    I2C_USB_Close();
    if (!read) {
        fprintf(stderr, "temperature: the sensor at 0x%02x did not answer\n", SENSOR_ADDRESS);
        return 1;
    }
    printf("temperature: %.1f degrees Celsius (register 0x%02x 0x%02x)\n", celsius(value[0], value[1]), value[0],
           value[1]);
    return 0;
}
