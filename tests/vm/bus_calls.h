// SPDX-License-Identifier: MIT
// The chips of the simulator's standard bus and the library's Write and Read
// on them, as the VM tests call them: the whole vector, its last index
// given, and how long a call may take before it counts as hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "MOZAVIN_I2C_USB.h"
#include "hid/simulated/adapter_model.h"

namespace mozavin::vmtest {

using Bytes = std::vector<unsigned char>;

inline constexpr unsigned char Eeprom = sim::EepromAddress;
inline constexpr unsigned char Expander = sim::ExpanderAddress;
inline constexpr unsigned char Sensor = sim::SensorAddress;
// An address byte with no chip behind it.
inline constexpr unsigned char Absent = 0x70;

// Generous beside the time-outs the tests set: the check is that a call
// returns at all, not how fast.
inline constexpr auto NoHang = std::chrono::seconds(5);

inline bool Write(unsigned char address, const Bytes& data) {
    return I2C_USB_Write(address, static_cast<unsigned char>(data.size()), data.data(),
                         static_cast<int32_t>(data.size()) - 1) == 1;
}

inline bool Read(unsigned char address, Bytes& data) {
    return I2C_USB_Read(address, static_cast<unsigned char>(data.size()), data.data(),
                        static_cast<int32_t>(data.size()) - 1) == 1;
}

}  // namespace mozavin::vmtest
