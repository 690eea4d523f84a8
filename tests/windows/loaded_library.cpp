// SPDX-License-Identifier: MIT
#include "loaded_library.h"

#include <winternl.h>

#include <vector>

namespace mozavin::wintest {

// Loads the DLL at run time, binds its exports to typed pointers, and separately counts the
// handles this process holds. The constructor loads the module, then each Find call fills one
// pointer and clears complete_ if the name is missing, so Complete() must be true before the
// pointers are relied on. The destructor gives the module reference back. OwnHandleCount shares no
// state with the class.
LoadedLibrary::LoadedLibrary() : module_(LoadLibraryA("MOZAVIN_I2C_USB.dll")) {
    complete_ = module_ != nullptr;
    if (!complete_) return;
    Find("I2C_USB_Present", Present);
    Find("I2C_USB_Open", Open);
    Find("I2C_USB_Close", Close);
    Find("I2C_USB_Opened", Opened);
    Find("I2C_USB_Write", Write);
    Find("I2C_USB_Read", Read);
    Find("I2C_USB_FillBuffer", FillBuffer);
    Find("I2C_USB_WriteWithBuffer", WriteWithBuffer);
    Find("I2C_USB_ReadWithBuffer", ReadWithBuffer);
    Find("I2C_USB_GetBuffer", GetBuffer);
    Find("I2C_USB_ClearWriteBuffer", ClearWriteBuffer);
    Find("I2C_USB_ClearReadPointer", ClearReadPointer);
}

// The function pointers must not be called after this, as their code may be unmapped.
LoadedLibrary::~LoadedLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

template <typename Fn>
void LoadedLibrary::Find(const char* name, Fn& function) {
    const FARPROC address = GetProcAddress(module_, name);
    function = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
    // One missing export keeps complete_ false, whatever later lookups find.
    complete_ = complete_ && address != nullptr;
}

int OwnHandleCount() {
    // SystemHandleInformation: a count, then one entry per handle of every
    // process, each starting with the owner's process id.
    struct Entry {
        ULONG processId;
        BYTE objectType;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    constexpr auto SystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
    std::vector<std::uint8_t> buffer(1 << 16);
    ULONG needed = 0;
    NTSTATUS status;
    // Handles come and go between calls, so the buffer doubles from 64 KiB until a snapshot fits.
    while ((status = NtQuerySystemInformation(SystemHandleInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed)) ==
           static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return -1;
    const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
    // Entries hold a pointer and so start pointer-aligned: at offset 8, not 4, in a 64-bit build.
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
    int own = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].processId == GetCurrentProcessId()) ++own;
    }
    return own;
}

}  // namespace mozavin::wintest
