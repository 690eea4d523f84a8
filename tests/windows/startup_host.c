// SPDX-License-Identifier: MIT
/*
 * A program linked against the DLL, as its callers are: the DLL's start-up
 * runs, and shows any box, before main. The runner (startup_runner.cpp)
 * starts it, reads the boxes, and checks what main prints here.
 *
 *   StartUp_Host.Test.exe hid-unbound | setupapi-unbound | bound
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "MOZAVIN_I2C_USB.h"

static int g_failures = 0;

static void Check(int condition, const char* what) {
    printf("%s: %s\n", condition ? "ok" : "FAIL", what);
    if (!condition) ++g_failures;
}

/* True when the module is loaded from the system directory. */
static int FromSystemDirectory(HMODULE module) {
    char path[MAX_PATH], system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (module == NULL || GetModuleFileNameA(module, path, MAX_PATH) == 0) return 0;
    return _strnicmp(path, system, length) == 0 && path[length] == '\\';
}

int main(int argc, char** argv) {
    char started[64];
    const char* mode = argc > 1 ? argv[1] : "";
    const HMODULE hid = GetModuleHandleA("hid.dll");
    const HMODULE setupApi = GetModuleHandleA("setupapi.dll");

    /* Tells the runner that main has begun: every box seen before was shown
     * while the DLL was being loaded. */
    snprintf(started, sizeof(started), "mozavin-host-main-%lu", GetCurrentProcessId());
    CreateEventA(NULL, TRUE, TRUE, started);

    if (strcmp(mode, "hid-unbound") == 0) {
        Check(hid == NULL, "HID.dll is not loaded");
        Check(setupApi == NULL, "SetupApi.dll is not loaded");
    } else if (strcmp(mode, "setupapi-unbound") == 0) {
        Check(FromSystemDirectory(hid), "HID.dll stays loaded, from the system directory");
        Check(setupApi == NULL, "SetupApi.dll is not loaded");
    } else if (strcmp(mode, "bound") == 0) {
        /* A HID.dll and a SetupApi.dll that lie beside this program (the
         * tests' stand-ins) must not be the ones loaded. */
        Check(FromSystemDirectory(hid), "HID.dll is loaded from the system directory");
        Check(FromSystemDirectory(setupApi), "SetupApi.dll is loaded from the system directory");
        Check(GetProcAddress(hid, "StandIn_HidViolations") == NULL, "the HID.dll beside the program is not loaded");
    } else {
        printf("unknown mode '%s'\n", mode);
        return 2;
    }
    Check(I2C_USB_Opened() == 0, "I2C_USB_Opened returns 0 after the load");
    Check(I2C_USB_GetBuffer() == 0, "I2C_USB_GetBuffer returns 0 after the load");
    Check(I2C_USB_Present() == 0, "I2C_USB_Present returns 0");
    Check(I2C_USB_Open() == 0, "I2C_USB_Open returns 0");
    Check(I2C_USB_Opened() == 0, "I2C_USB_Opened returns 0 after the failed open");
    return g_failures == 0 ? 0 : 1;
}
