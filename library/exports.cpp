// SPDX-License-Identifier: MIT
// The twelve exports: thin forwarders to the library's one unit. A call that
// returns false leaves its cause as the system's error code for the caller.
#include "library/MOZAVIN_I2C_USB.h"
#include "library/platform.h"

namespace mozavin {

// Declared in platform.h for the platforms' load hooks (library/linux,
// library/windows, the tests' simulated platform), which start it up; made
// on first use, so it exists before any export or hook needs it.
I2C_Unit& LibraryUnit() {
    static AdapterState state;
    static RoutedMessages messages(PlatformUserMessages());
    static I2C_Unit unit(state, PlatformHidServices(), messages, EnvironmentOptions);
    return unit;
}

}  // namespace mozavin

namespace {

using mozavin::LibraryUnit;

unsigned char Reported(bool succeeded) {
    if (!succeeded) mozavin::SetCallerError(LibraryUnit().LastFailure());
    return succeeded;
}

}  // namespace

extern "C" {

unsigned char I2C_USB_CALL I2C_USB_Present(void) { return Reported(LibraryUnit().Present()); }
unsigned char I2C_USB_CALL I2C_USB_Open(void) { return Reported(LibraryUnit().Open()); }
void I2C_USB_CALL I2C_USB_Close(void) { LibraryUnit().Close(); }
unsigned char I2C_USB_CALL I2C_USB_Opened(void) { return LibraryUnit().Opened(); }

unsigned char I2C_USB_CALL I2C_USB_Write(unsigned char address, unsigned char count, const unsigned char* data,
                                         int32_t last_index) {
    return Reported(LibraryUnit().Write(address, count, data, last_index));
}

unsigned char I2C_USB_CALL I2C_USB_Read(unsigned char address, unsigned char count, unsigned char* data,
                                        int32_t last_index) {
    return Reported(LibraryUnit().Read(address, count, data, last_index));
}

void I2C_USB_CALL I2C_USB_FillBuffer(unsigned char value) { LibraryUnit().FillBuffer(value); }
unsigned char I2C_USB_CALL I2C_USB_WriteWithBuffer(unsigned char address) {
    return Reported(LibraryUnit().WriteWithBuffer(address));
}
unsigned char I2C_USB_CALL I2C_USB_ReadWithBuffer(unsigned char address, unsigned char count) {
    return Reported(LibraryUnit().ReadWithBuffer(address, count));
}
unsigned char I2C_USB_CALL I2C_USB_GetBuffer(void) { return LibraryUnit().GetBuffer(); }
void I2C_USB_CALL I2C_USB_ClearWriteBuffer(void) { LibraryUnit().ClearWriteBuffer(); }
void I2C_USB_CALL I2C_USB_ClearReadPointer(void) { LibraryUnit().ClearReadPointer(); }

}  // extern "C"
