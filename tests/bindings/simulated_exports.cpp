// SPDX-License-Identifier: MIT
// libMOZAVIN_I2C_USB.so for the declarations' tests: the twelve exports over
// one simulated adapter (the library's own code, renamed Simulated_I2C_USB_*
// at compile time), each result handed back in a 32-bit register whose bits
// above the first byte are set. The platform leaves those bits undefined for
// a one-byte result, so a declaration that reads the result as four bytes
// sees a wrong value here rather than by chance on some other build.
//
// Three functions of its own let a test attach the adapter and read what
// crossed the simulated I2C bus.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/bindings/bus_text.h"
#include "tests/support/simulated_platform.h"

extern "C" {
unsigned char Simulated_I2C_USB_Present(void);
unsigned char Simulated_I2C_USB_Open(void);
void Simulated_I2C_USB_Close(void);
unsigned char Simulated_I2C_USB_Opened(void);
unsigned char Simulated_I2C_USB_Write(unsigned char address, unsigned char count, const unsigned char* data,
                                      std::int32_t last_index);
unsigned char Simulated_I2C_USB_Read(unsigned char address, unsigned char count, unsigned char* data,
                                     std::int32_t last_index);
void Simulated_I2C_USB_FillBuffer(unsigned char value);
unsigned char Simulated_I2C_USB_WriteWithBuffer(unsigned char address);
unsigned char Simulated_I2C_USB_ReadWithBuffer(unsigned char address, unsigned char count);
unsigned char Simulated_I2C_USB_GetBuffer(void);
void Simulated_I2C_USB_ClearWriteBuffer(void);
void Simulated_I2C_USB_ClearReadPointer(void);
}

namespace {

using mozavin::test::SimulatedHid;

constexpr std::uint32_t AboveTheByte = 0xA5A5A500;

std::uint32_t Wide(unsigned char result) { return AboveTheByte | result; }

const mozavin::sim::Adapter* TheAdapter() {
    auto& interfaces = SimulatedHid().interfaces;
    return interfaces.empty() ? nullptr : interfaces.front().adapter.get();
}

// What the adapter carried, as BusText gives it ("" with no adapter).
std::string BusText() {
    const mozavin::sim::Adapter* adapter = TheAdapter();
    return adapter == nullptr ? std::string() : mozavin::test::BusText(*adapter);
}

}  // namespace

extern "C" {

// The exports, as the library's callers see them.
std::uint32_t I2C_USB_Present(void) { return Wide(Simulated_I2C_USB_Present()); }
std::uint32_t I2C_USB_Open(void) { return Wide(Simulated_I2C_USB_Open()); }
void I2C_USB_Close(void) { Simulated_I2C_USB_Close(); }
std::uint32_t I2C_USB_Opened(void) { return Wide(Simulated_I2C_USB_Opened()); }
std::uint32_t I2C_USB_Write(unsigned char address, unsigned char count, const unsigned char* data,
                            std::int32_t last_index) {
    return Wide(Simulated_I2C_USB_Write(address, count, data, last_index));
}
std::uint32_t I2C_USB_Read(unsigned char address, unsigned char count, unsigned char* data,
                           std::int32_t last_index) {
    return Wide(Simulated_I2C_USB_Read(address, count, data, last_index));
}
void I2C_USB_FillBuffer(unsigned char value) { Simulated_I2C_USB_FillBuffer(value); }
std::uint32_t I2C_USB_WriteWithBuffer(unsigned char address) {
    return Wide(Simulated_I2C_USB_WriteWithBuffer(address));
}
std::uint32_t I2C_USB_ReadWithBuffer(unsigned char address, unsigned char count) {
    return Wide(Simulated_I2C_USB_ReadWithBuffer(address, count));
}
std::uint32_t I2C_USB_GetBuffer(void) { return Wide(Simulated_I2C_USB_GetBuffer()); }
void I2C_USB_ClearWriteBuffer(void) { Simulated_I2C_USB_ClearWriteBuffer(); }
void I2C_USB_ClearReadPointer(void) { Simulated_I2C_USB_ClearReadPointer(); }

// Attaches a fresh adapter with fresh standard chips (EEPROM at A0, I/O
// expander at 4E, temperature sensor at 90), or none at all.
void SimulatedAdapterAttach(int attached) {
    SimulatedHid() = mozavin::test::FakeHidServices{};
    if (attached) SimulatedHid().interfaces.push_back(mozavin::test::AdapterInterface("/sim/adapter0"));
}

// Copies the bus text (see BusText) into text, at most room bytes with the
// terminating zero, and returns its whole length.
int SimulatedBus(char* text, int room) {
    const std::string bus = BusText();
    if (room > 0) {
        const std::size_t copied = std::min(bus.size(), static_cast<std::size_t>(room - 1));
        std::memcpy(text, bus.data(), copied);
        text[copied] = '\0';
    }
    return static_cast<int>(bus.size());
}

// Forgets the pieces seen so far; the chips keep their contents.
void SimulatedBusClear(void) {
    auto& interfaces = SimulatedHid().interfaces;
    if (!interfaces.empty()) interfaces.front().adapter->ClearPieces();
}

}  // extern "C"
