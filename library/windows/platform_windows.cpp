// The library on Windows: HID.dll and SetupApi.dll for the HID services,
// MessageBoxA for the user messages, start-up when the DLL is attached to a
// process.
#include <windows.h>

#include "hid/windows/windows_hid_services.h"
#include "library/platform.h"
#include "library/windows/windows_messages.h"

namespace mozavin {

HidServices& PlatformHidServices() {
    static WindowsHidServices services;
    return services;
}

UserMessages& PlatformUserMessages() {
    static WindowsMessages messages;
    return messages;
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
