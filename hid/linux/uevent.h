// SPDX-License-Identifier: MIT
// A HID device's uevent file in sysfs: the KEY=VALUE lines through which the
// library learns a device's ids and names without opening it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mozavin::uevent {

// The value of KEY in the uevent file; none when the file has no such line.
std::optional<std::string> Value(const std::string& uevent, std::string_view key);

}  // namespace mozavin::uevent
