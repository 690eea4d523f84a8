// SPDX-License-Identifier: MIT
/*
 * The DLL's calling interface as a C caller sees it: the twelve exports are
 * linked through the import library, which must import them by their
 * undecorated names, found again by name and by ordinal, and each is called
 * with its arguments. On 32-bit Windows every call is
 * made by hand so that the stack pointer can be compared before and after:
 * the callee must remove exactly the argument bytes of its signature.
 * Results must be one byte: 0 or 1 for a boolean.
 *
 * No adapter is attached, so every call takes its "not open" path.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "MOZAVIN_I2C_USB.h"
#include "abi_calls.h"

enum ResultKind { NoResult, BooleanResult, ByteResult };

struct Export {
    const char* name;
    WORD ordinal;
    int argumentBytes;
    uintptr_t arguments[5]; /* one slot each, first argument first */
    enum ResultKind result;
    uint32_t expected; /* the result with no adapter open */
};

static unsigned char g_data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static unsigned char g_readInto[8];

#define EXPORT(name, ordinal, bytes, a0, a1, a2, a3, kind, expected) \
    {#name, ordinal, bytes, {a0, a1, a2, a3}, kind, expected}

/* Each export called as the public header declares it, through the import
 * library: a declaration that did not match the DLL would unbalance the
 * stack here. Returns the number of unexpected results. */
static int CallThroughHeader(void) {
    unsigned char data[2] = {1, 2};
    int failures = 0;
    I2C_USB_ClearWriteBuffer();
    I2C_USB_FillBuffer(0x42);
    I2C_USB_ClearReadPointer();
    I2C_USB_Close();
    failures += I2C_USB_Opened() != 0;
    failures += I2C_USB_Present() != 0;
    failures += I2C_USB_Open() != 0;
    failures += I2C_USB_Write(0xA0, 2, data, 1) != 0;
    failures += I2C_USB_Read(0xA1, 2, data, 1) != 0;
    failures += I2C_USB_WriteWithBuffer(0xA0) != 0;
    failures += I2C_USB_ReadWithBuffer(0xA1, 2) != 0;
    failures += I2C_USB_GetBuffer() != 0;
    failures += data[0] != 1 || data[1] != 2;
    if (failures != 0) printf("FAIL: %d unexpected results through the header's declarations\n", failures);
    return failures;
}

int main(void) {
    /* Some byte arguments carry junk above their low 8 bits, as a caller's
     * slots may: only the low byte of a slot counts. */
    struct Export exports[] = {
        EXPORT(I2C_USB_Opened, 1, 0, 0, 0, 0, 0, BooleanResult, 0),
        EXPORT(I2C_USB_ReadWithBuffer, 2, 8, 0xFFFFFFA1, 0x12345605, 0, 0, BooleanResult, 0),
        EXPORT(I2C_USB_WriteWithBuffer, 3, 4, 0xA0, 0, 0, 0, BooleanResult, 0),
        EXPORT(I2C_USB_GetBuffer, 4, 0, 0, 0, 0, 0, ByteResult, 0),
        EXPORT(I2C_USB_FillBuffer, 5, 4, 0xABCDEF77, 0, 0, 0, NoResult, 0),
        EXPORT(I2C_USB_ClearReadPointer, 6, 0, 0, 0, 0, 0, NoResult, 0),
        EXPORT(I2C_USB_ClearWriteBuffer, 7, 0, 0, 0, 0, 0, NoResult, 0),
        EXPORT(I2C_USB_Read, 8, 16, 0xA1, 0xFFFF0008, (uintptr_t)g_readInto, 7, BooleanResult, 0),
        EXPORT(I2C_USB_Write, 9, 16, 0xA0, 8, (uintptr_t)g_data, 7, BooleanResult, 0),
        EXPORT(I2C_USB_Close, 10, 0, 0, 0, 0, 0, NoResult, 0),
        EXPORT(I2C_USB_Open, 11, 0, 0, 0, 0, 0, BooleanResult, 0),
        EXPORT(I2C_USB_Present, 12, 0, 0, 0, 0, 0, BooleanResult, 0),
    };
    const int count = (int)(sizeof(exports) / sizeof(exports[0]));
    HMODULE module = GetModuleHandleA("MOZAVIN_I2C_USB.dll");
    int failures = 0;

    if (module == NULL) {
        printf("FAIL: MOZAVIN_I2C_USB.dll is not loaded\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const struct Export* e = &exports[i];
        uint32_t result = 0;
        int removed = 0;
        if (!CallEveryWay(module, "MOZAVIN_I2C_USB.dll", e->name, e->ordinal, e->arguments, e->argumentBytes, &result,
                          &removed, &failures)) {
            continue;
        }
        if (e->result != NoResult && (result & 0xFF) != e->expected) {
            printf("FAIL: %s: result byte %u, expected %u\n", e->name, result & 0xFF, e->expected);
            ++failures;
        }
        if (e->result == BooleanResult && (result & 0xFF) > 1) {
            printf("FAIL: %s: boolean result byte %u\n", e->name, result & 0xFF);
            ++failures;
        }
        printf("%-26s @%-2u removes %2d bytes, result %u\n", e->name, e->ordinal, removed,
               e->result == NoResult ? 0 : result & 0xFF);
    }
    if (memcmp(g_readInto, "\0\0\0\0\0\0\0\0", 8) != 0) {
        printf("FAIL: I2C_USB_Read filled the array with no adapter open\n");
        ++failures;
    }
    /* Names that must not resolve: no decorated name is exported. */
    if (GetProcAddress(module, "I2C_USB_Write@16") != NULL || GetProcAddress(module, "_I2C_USB_Write@16") != NULL) {
        printf("FAIL: a decorated name is exported\n");
        ++failures;
    }
    failures += CallThroughHeader();
    printf(failures == 0 ? "ABI checks passed\n" : "%d ABI checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
