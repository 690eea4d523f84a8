// SPDX-License-Identifier: MIT
/* A C program calling the library as any C caller does, to show the cause
 * of each failure in errno right after the export returns. Each argument is
 * one step; each step prints "STEP RESULT ERRNO" and flushes:
 *   open | present | close
 *   read:ADDR:COUNT          I2C_USB_Read into a 255-byte array, last index 0
 *   write:ADDR:COUNT:LAST    I2C_USB_Write from a 255-byte array
 *   pause                    waits for a line on standard input
 * ADDR is the address byte in hex. ERRNO is its name, or "-" when 0; errno
 * is cleared before every call. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MOZAVIN_I2C_USB.h"

static const char* ErrnoName(int code) {
    static const struct {
        int code;
        const char* name;
    } names[] = {{0, "-"},           {ENXIO, "ENXIO"},       {ETIMEDOUT, "ETIMEDOUT"}, {ENODEV, "ENODEV"},
                 {EBUSY, "EBUSY"},   {ENOTCONN, "ENOTCONN"}, {EINVAL, "EINVAL"},       {EMSGSIZE, "EMSGSIZE"},
                 {EACCES, "EACCES"}, {EIO, "EIO"}};
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        if (names[i].code == code) return names[i].name;
    }
    return "other";
}

int main(int argc, char** argv) {
    unsigned char data[255] = {0};
    for (int i = 1; i < argc; ++i) {
        const char* step = argv[i];
        unsigned address = 0, count = 0;
        int last = 0;
        int result = -1;
        errno = 0;
        if (strcmp(step, "open") == 0) {
            result = I2C_USB_Open();
        } else if (strcmp(step, "present") == 0) {
            result = I2C_USB_Present();
        } else if (strcmp(step, "close") == 0) {
            I2C_USB_Close();
            result = 1;
        } else if (sscanf(step, "read:%x:%u", &address, &count) == 2) {
            result = I2C_USB_Read((unsigned char)address, (unsigned char)count, data, 0);
        } else if (sscanf(step, "write:%x:%u:%d", &address, &count, &last) == 3) {
            result = I2C_USB_Write((unsigned char)address, (unsigned char)count, data, last);
        } else if (strcmp(step, "pause") == 0) {
            char line[16];
            result = fgets(line, sizeof(line), stdin) != NULL;
        } else {
            fprintf(stderr, "errno_caller: unknown step %s\n", step);
            return 2;
        }
        printf("%s %d %s\n", step, result, ErrnoName(errno));
        fflush(stdout);
    }
    return 0;
}
