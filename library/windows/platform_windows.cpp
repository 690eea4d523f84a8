// SPDX-License-Identifier: MIT
// The library on Windows: HID.dll and SetupApi.dll for the HID services
// (or the built-in simulated adapter, while the device setting asks for
// it), MessageBoxA for the user messages, start-up when the DLL is attached
// to a process.
#include <windows.h>

#include "hid/simulated/system_or_simulated.h"
#include "hid/windows/windows_hid_services.h"
#include "library/options.h"
#include "library/platform.h"
#include "library/windows/windows_messages.h"

namespace mozavin {

HidServices& PlatformHidServices() {
    static WindowsHidServices windowsHid;
    static simulated::SystemOrSimulated services(windowsHid, [] { return EnvironmentOptions().device; });
    return services;
}

UserMessages& PlatformUserMessages() {
    static WindowsMessages messages;
    return messages;
}

// The system's codes nearest to each cause.
void SetCallerError(const FailureReport& failure) {
    DWORD code = ERROR_IO_DEVICE;
    switch (failure.cause) {
        case Failure::NotAcknowledged: code = ERROR_GEN_FAILURE; break;
        case Failure::TimedOut: code = ERROR_SEM_TIMEOUT; break;
        case Failure::AdapterGone:
        case Failure::NoAdapter: code = ERROR_DEVICE_NOT_CONNECTED; break;
        case Failure::AdapterBusy: code = ERROR_BUSY; break;
        case Failure::NotOpen: code = ERROR_NOT_READY; break;
        case Failure::InvalidArguments: code = ERROR_INVALID_PARAMETER; break;
        case Failure::ReportsDoNotFit: code = ERROR_INVALID_DATA; break;
        case Failure::ServicesUnbound: code = ERROR_MOD_NOT_FOUND; break;
        case Failure::SystemError: code = failure.systemError != 0 ? failure.systemError : ERROR_IO_DEVICE; break;
        case Failure::ExchangeFailed:
        case Failure::None: break;
    }
    SetLastError(code);
}

}  // namespace mozavin

// Start-up runs once per process, on the thread that loads the DLL, before
// any export can be called; a box it shows holds the load until dismissed.
// Threads and detaching run no step: the bound DLLs stay loaded until the
// process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) mozavin::LibraryUnit().StartUp();
    return TRUE;
}
