// SPDX-License-Identifier: MIT
/*
 * The handle DLL's calling interface as a C caller sees it: each export is
 * linked through the import library by its undecorated name, found again by
 * name and by ordinal, called with its arguments (by hand on 32-bit Windows,
 * so that the callee must remove exactly its argument bytes), and returns
 * a whole 32-bit cause, or a text.
 *
 * No adapter is attached: the listing is empty, an open finds none, and
 * every call on a handle finds it not open.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "MOZAVIN_I2C_USB_Handles.h"
#include "abi_calls.h"

enum ResultKind { CauseResult, TextResult };

struct Export {
    const char* name;
    WORD ordinal;
    int argumentBytes;
    uintptr_t arguments[5]; /* one slot each, first argument first */
    enum ResultKind result;
    int32_t expected; /* the cause with no adapter attached */
};

static unsigned char g_data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static unsigned char g_readInto[8];
static int32_t g_count = -1;
static int32_t g_handle = -1;
static uint32_t g_systemError = 77;
static I2C_USBH_AdapterInfo g_adapter;
static const char g_name[] = "SN-none";
static unsigned char g_register = 0x10;
static I2C_USBH_Message g_messages[2] = {{0xA0, 0, 1, &g_register}, {0xA1, 1, 8, g_readInto}};
static int32_t g_failed = -1;
static int32_t g_done = -1;

#define EXPORT(name, ordinal, bytes, a0, a1, a2, a3, kind, expected) \
    {#name, ordinal, bytes, {a0, a1, a2, a3, 0}, kind, expected}
#define EXPORT5(name, ordinal, bytes, a0, a1, a2, a3, a4, kind, expected) \
    {#name, ordinal, bytes, {a0, a1, a2, a3, a4}, kind, expected}

static const char* const Dll = "MOZAVIN_I2C_USB_Handles.dll";

/* Each export called as the header declares it: a declaration that did not
 * match the DLL would unbalance the stack here. */
static int CallThroughHeader(void) {
    int32_t count = -1;
    int32_t handle = -1;
    uint32_t systemError = 9;
    unsigned char data[2] = {1, 2};
    I2C_USBH_AdapterInfo adapter;
    int failures = 0;
    failures += I2C_USBH_ListAdapters(NULL, 0, &count) != I2C_USBH_OK || count != 0;
    failures += I2C_USBH_ListAdapters(NULL, 1, &count) != I2C_USBH_INVALID_ARGUMENTS;
    failures += I2C_USBH_Open("no such adapter", &handle, &systemError) != I2C_USBH_NO_ADAPTER;
    failures += handle != -1 || systemError != 0;
    failures += I2C_USBH_Open(NULL, NULL, NULL) != I2C_USBH_INVALID_ARGUMENTS;
    failures += I2C_USBH_SetTimeout(1, 10) != I2C_USBH_NOT_OPEN;
    failures += I2C_USBH_Write(1, 0xA0, 2, data) != I2C_USBH_NOT_OPEN;
    failures += I2C_USBH_Read(1, 0xA0, 2, data) != I2C_USBH_NOT_OPEN;
    failures += I2C_USBH_Write(1, 0xA0, 256, data) != I2C_USBH_INVALID_ARGUMENTS;
    failures += I2C_USBH_Read(1, 0xA0, 0, data) != I2C_USBH_INVALID_ARGUMENTS;
    failures += I2C_USBH_GetAdapter(1, &adapter) != I2C_USBH_NOT_OPEN;
    failures += I2C_USBH_Close(1) != I2C_USBH_NOT_OPEN;
    {
        I2C_USBH_Message messages[2] = {{0xA0, 0, 1, data}, {0xA1, 1, 2, data}};
        int32_t failed = -1;
        int32_t done = -1;
        failures += I2C_USBH_Transaction(1, messages, 2, &failed, &done) != I2C_USBH_NOT_OPEN;
        failures += failed != 0 || done != 0;
        failures += I2C_USBH_Transaction(1, messages, 43, NULL, NULL) != I2C_USBH_INVALID_ARGUMENTS;
    }
    failures += strcmp(I2C_USBH_CauseText(I2C_USBH_TIMED_OUT), "no answer within the time-out") != 0;
    failures += data[0] != 1 || data[1] != 2;
    if (failures != 0) printf("FAIL: %d unexpected results through the header's declarations\n", failures);
    return failures;
}

int main(void) {
    /* The address slot carries junk above its low 8 bits, as a caller's
     * slots may: only its low byte counts. */
    struct Export exports[] = {
        EXPORT(I2C_USBH_ListAdapters, 1, 12, 0, 0, (uintptr_t)&g_count, 0, CauseResult, I2C_USBH_OK),
        EXPORT(I2C_USBH_Open, 2, 12, (uintptr_t)g_name, (uintptr_t)&g_handle, (uintptr_t)&g_systemError, 0, CauseResult, 8),
        EXPORT(I2C_USBH_Close, 3, 4, 1, 0, 0, 0, CauseResult, I2C_USBH_NOT_OPEN),
        EXPORT(I2C_USBH_SetTimeout, 4, 8, 1, 500, 0, 0, CauseResult, I2C_USBH_NOT_OPEN),
        EXPORT(I2C_USBH_Write, 5, 16, 1, 0xFFFFFFA0, 8, (uintptr_t)g_data, CauseResult, I2C_USBH_NOT_OPEN),
        EXPORT(I2C_USBH_Read, 6, 16, 1, 0x123456A1, 8, (uintptr_t)g_readInto, CauseResult, I2C_USBH_NOT_OPEN),
        EXPORT(I2C_USBH_GetAdapter, 7, 8, 1, (uintptr_t)&g_adapter, 0, 0, CauseResult, I2C_USBH_NOT_OPEN),
        EXPORT(I2C_USBH_CauseText, 8, 4, I2C_USBH_NOT_OPEN, 0, 0, 0, TextResult, 0),
        EXPORT5(I2C_USBH_Transaction, 9, 20, 1, (uintptr_t)g_messages, 2, (uintptr_t)&g_failed, (uintptr_t)&g_done, CauseResult,
                I2C_USBH_NOT_OPEN),
    };
    const int count = (int)(sizeof(exports) / sizeof(exports[0]));
    HMODULE module = GetModuleHandleA(Dll);
    int failures = 0;

    if (module == NULL) {
        printf("FAIL: %s is not loaded\n", Dll);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const struct Export* e = &exports[i];
        uint32_t result = 0;
        int removed = 0;
        if (!CallEveryWay(module, Dll, e->name, e->ordinal, e->arguments, e->argumentBytes, &result, &removed,
                          &failures)) {
            continue;
        }
        if (e->result == CauseResult && (int32_t)result != e->expected) {
            printf("FAIL: %s: cause %ld, expected %ld\n", e->name, (long)(int32_t)result, (long)e->expected);
            ++failures;
        }
        /* On 64-bit Windows only the low half of the pointer comes back
         * through CallExport: the text is checked through the header. */
        printf("%-22s @%u removes %2d bytes, result %ld\n", e->name, e->ordinal, removed, (long)(int32_t)result);
    }
    if (g_count != 0 || g_handle != -1 || g_systemError != 0 || g_failed != 0 || g_done != 0) {
        printf("FAIL: count %ld, handle %ld, system error %lu after the calls\n", (long)g_count, (long)g_handle,
               (unsigned long)g_systemError);
        ++failures;
    }
    if (memcmp(g_readInto, "\0\0\0\0\0\0\0\0", 8) != 0) {
        printf("FAIL: I2C_USBH_Read filled the array with no handle open\n");
        ++failures;
    }
    if (GetProcAddress(module, "I2C_USBH_Write@16") != NULL || GetProcAddress(module, "_I2C_USBH_Write@16") != NULL) {
        printf("FAIL: a decorated name is exported\n");
        ++failures;
    }
    failures += CallThroughHeader();
    printf(failures == 0 ? "ABI checks passed\n" : "%d ABI checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
