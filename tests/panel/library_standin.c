// SPDX-License-Identifier: MIT
/* MOZAVIN_I2C_USB.dll for a copy of the panel in a folder of its own: the
 * eight exports the panel calls, as for an adapter that is attached, opens
 * and answers every transfer, so that every handler leaves a memo line.
 * Each call appends its name as one line to calls.txt beside this DLL: the
 * test sees every call the panel makes. */
#include <string.h>
#include <windows.h>

#define MOZAVIN_I2C_USB_BUILD
#include "library/MOZAVIN_I2C_USB.h"

static char g_callsPath[MAX_PATH];

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    const DWORD length = GetModuleFileNameA(instance, g_callsPath, MAX_PATH);
    char* folderEnd = strrchr(g_callsPath, '\\');
    const char name[] = "calls.txt";
    if (length == 0 || length == MAX_PATH || folderEnd == NULL ||
        (size_t)(folderEnd + 1 - g_callsPath) + sizeof name > MAX_PATH) {
        return FALSE;
    }
    memcpy(folderEnd + 1, name, sizeof name);
    return TRUE;
}

static void Record(const char* call) {
    HANDLE file = CreateFileA(g_callsPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, call, (DWORD)strlen(call), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
}

unsigned char I2C_USB_CALL I2C_USB_Present(void) {
    Record("I2C_USB_Present");
    return 1;
}

unsigned char I2C_USB_CALL I2C_USB_Open(void) {
    Record("I2C_USB_Open");
    return 1;
}

unsigned char I2C_USB_CALL I2C_USB_Opened(void) {
    Record("I2C_USB_Opened");
    return 1;
}

void I2C_USB_CALL I2C_USB_Close(void) { Record("I2C_USB_Close"); }

unsigned char I2C_USB_CALL I2C_USB_Read(unsigned char address, unsigned char count, unsigned char* data,
                                        int32_t last_index) {
    (void)address;
    Record("I2C_USB_Read");
    /* The chip answers zeros. */
    if (data == NULL || count > last_index + 1) return 0;
    memset(data, 0, count);
    return 1;
}

void I2C_USB_CALL I2C_USB_ClearWriteBuffer(void) { Record("I2C_USB_ClearWriteBuffer"); }

void I2C_USB_CALL I2C_USB_FillBuffer(unsigned char value) {
    (void)value;
    Record("I2C_USB_FillBuffer");
}

unsigned char I2C_USB_CALL I2C_USB_WriteWithBuffer(unsigned char address) {
    (void)address;
    Record("I2C_USB_WriteWithBuffer");
    return 1;
}
