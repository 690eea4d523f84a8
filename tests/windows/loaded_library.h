// SPDX-License-Identifier: MIT
// The DLL loaded afresh by a test, with its exports found by name and typed
// as the public header declares them. Unloading and loading again gives a
// fresh start-up and a zero-filled state.
#pragma once

#include <windows.h>

#include <cstdint>

#include "MOZAVIN_I2C_USB.h"

namespace mozavin::wintest {

class LoadedLibrary {
public:
    LoadedLibrary();
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // True when the DLL loaded and every export was found.
    bool Complete() const { return complete_; }

    decltype(&I2C_USB_Present) Present = nullptr;
    decltype(&I2C_USB_Open) Open = nullptr;
    decltype(&I2C_USB_Close) Close = nullptr;
    decltype(&I2C_USB_Opened) Opened = nullptr;
    decltype(&I2C_USB_Write) Write = nullptr;
    decltype(&I2C_USB_Read) Read = nullptr;
    decltype(&I2C_USB_FillBuffer) FillBuffer = nullptr;
    decltype(&I2C_USB_WriteWithBuffer) WriteWithBuffer = nullptr;
    decltype(&I2C_USB_ReadWithBuffer) ReadWithBuffer = nullptr;
    decltype(&I2C_USB_GetBuffer) GetBuffer = nullptr;
    decltype(&I2C_USB_ClearWriteBuffer) ClearWriteBuffer = nullptr;
    decltype(&I2C_USB_ClearReadPointer) ClearReadPointer = nullptr;

private:
    template <typename Fn>
    void Find(const char* name, Fn& function);

    HMODULE module_ = nullptr;
    bool complete_ = false;
};

// Handles that this process holds now, as the system counts them.
int OwnHandleCount();

}  // namespace mozavin::wintest
