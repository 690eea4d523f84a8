// SPDX-License-Identifier: MIT
#include "tests/panel/library_double.h"

#include <cstdio>

#include "library/MOZAVIN_I2C_USB.h"

namespace mozavin::panel::test {

// Stands in for the library's C exports: each call is logged as text, and those with a result
// return what the script holds at that moment. Script and log are function-local statics, made on
// first use and shared by the whole program, so a test must reset them to be independent of the
// one before.
LibraryScript& Script() {
    static LibraryScript script;
    return script;
}

std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// Both objects are emptied in place, so references obtained earlier stay valid.
void ResetLibraryDouble() {
    Script() = LibraryScript{};
    Events().clear();
}

namespace {

// Two digits at least; a byte needs five characters with the terminator, so eight are enough for
// the addresses passed here.
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

unsigned char Result(const char* call, bool result) {
    Events().push_back(call);
    return result ? 1 : 0;
}

}  // namespace
}  // namespace mozavin::panel::test

using mozavin::panel::test::Events;
using mozavin::panel::test::Hex;
using mozavin::panel::test::Result;
using mozavin::panel::test::Script;

extern "C" {

unsigned char I2C_USB_CALL I2C_USB_Present(void) { return Result("I2C_USB_Present()", Script().present); }
unsigned char I2C_USB_CALL I2C_USB_Open(void) { return Result("I2C_USB_Open()", Script().open); }
unsigned char I2C_USB_CALL I2C_USB_Opened(void) { return Result("I2C_USB_Opened()", Script().opened); }
void I2C_USB_CALL I2C_USB_Close(void) { Events().push_back("I2C_USB_Close()"); }

unsigned char I2C_USB_CALL I2C_USB_Read(unsigned char address, unsigned char count, unsigned char* data,
                                        int32_t last_index) {
    // Only whether the pointer is null is logged, as its value would differ between runs.
    Events().push_back("I2C_USB_Read(" + Hex(address) + ", " + std::to_string(count) + ", " +
                       (data != nullptr ? "buffer" : "null") + ", " + std::to_string(last_index) + ")");
    // The byte is filled independently of the result, so a test can script a read that fails after
    // changing the buffer. Only the first byte is written, whatever the count.
    if (data != nullptr && Script().readFills) data[0] = *Script().readFills;
    return Script().read ? 1 : 0;
}

void I2C_USB_CALL I2C_USB_ClearWriteBuffer(void) { Events().push_back("I2C_USB_ClearWriteBuffer()"); }

void I2C_USB_CALL I2C_USB_FillBuffer(unsigned char value) {
    Events().push_back("I2C_USB_FillBuffer(" + std::to_string(value) + ")");
}

unsigned char I2C_USB_CALL I2C_USB_WriteWithBuffer(unsigned char address) {
    Events().push_back("I2C_USB_WriteWithBuffer(" + Hex(address) + ")");
    return Script().writeWithBuffer ? 1 : 0;
}

}  // extern "C"
