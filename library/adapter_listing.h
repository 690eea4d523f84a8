// SPDX-License-Identifier: MIT
// The adapters present, as the system shows them: the one listing that the
// handle library gives through its exports and that i2c-usb shows. One file
// per system reads it (library/linux, library/windows); the rule of which
// adapter is used stands here once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mozavin {

// One adapter 0451:3411 as the system shows it. Empty strings are what the
// system does not give.
struct AdapterInfo {
    std::string node;      // what the library opens: /dev/hidraw3, an interface path on Windows
    std::string serial;    // the USB serial number
    std::string usbPath;   // the physical path: usb-0000:00:14.0-2/input0
    std::string manufacturer;
    std::string product;
    std::string name;      // the HID name, where no USB strings are given
    // How the library reaches it where there is more than one way (Linux):
    // "hidraw", or "/dev/i2c-5 (kernel driver)" while the kernel driver
    // holds the adapter.
    std::string route;
    bool accessible = false;  // the node opens for reading and writing
};

// The adapters in the order the library looks at them (by node number on
// Linux, in the system's interface order on Windows), read from the system
// under root ("" for the real one; Linux only). Nothing where the system
// cannot list them.
std::optional<std::vector<AdapterInfo>> ListAdapters(const std::string& root = "");

// Whether a device name (MOZAVIN_I2C_USB_DEVICE, i2c-usb -d) names this
// adapter, as the library's discovery matches it: by node, serial number or
// USB path on Linux, by interface path or serial number on Windows (which
// gives no USB path).
bool NamesAdapter(const AdapterInfo& adapter, const std::string& device);

// The adapter the library opens: the last accessible one that device names,
// or the last accessible one when no device is given; null when none is.
const AdapterInfo* ChosenAdapter(const std::vector<AdapterInfo>& adapters, const std::optional<std::string>& device);

}  // namespace mozavin
