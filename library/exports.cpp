// The twelve exports: thin forwarders to the library's one unit.
#include "library/MOZAVIN_I2C_USB.h"
#include "library/platform.h"

namespace mozavin {

I2C_Unit& LibraryUnit() {
    static AdapterState state;
    static I2C_Unit unit(state, PlatformHidServices(), PlatformUserMessages());
    return unit;
}

}  // namespace mozavin

using mozavin::LibraryUnit;

extern "C" {

unsigned char I2C_USB_CALL I2C_USB_Present(void) { return LibraryUnit().Present(); }
unsigned char I2C_USB_CALL I2C_USB_Open(void) { return LibraryUnit().Open(); }
void I2C_USB_CALL I2C_USB_Close(void) { LibraryUnit().Close(); }
unsigned char I2C_USB_CALL I2C_USB_Opened(void) { return LibraryUnit().Opened(); }

unsigned char I2C_USB_CALL I2C_USB_Write(unsigned char address, unsigned char count, const unsigned char* data,
                                         int32_t last_index) {
    return LibraryUnit().Write(address, count, data, last_index);
}

unsigned char I2C_USB_CALL I2C_USB_Read(unsigned char address, unsigned char count, unsigned char* data,
                                        int32_t last_index) {
    return LibraryUnit().Read(address, count, data, last_index);
}

void I2C_USB_CALL I2C_USB_FillBuffer(unsigned char value) { LibraryUnit().FillBuffer(value); }
unsigned char I2C_USB_CALL I2C_USB_WriteWithBuffer(unsigned char address) {
    return LibraryUnit().WriteWithBuffer(address);
}
unsigned char I2C_USB_CALL I2C_USB_ReadWithBuffer(unsigned char address, unsigned char count) {
    return LibraryUnit().ReadWithBuffer(address, count);
}
unsigned char I2C_USB_CALL I2C_USB_GetBuffer(void) { return LibraryUnit().GetBuffer(); }
void I2C_USB_CALL I2C_USB_ClearWriteBuffer(void) { LibraryUnit().ClearWriteBuffer(); }
void I2C_USB_CALL I2C_USB_ClearReadPointer(void) { LibraryUnit().ClearReadPointer(); }

}  // extern "C"
