// SPDX-License-Identifier: MIT
#include "hid/linux/uevent.h"

#include <fstream>

namespace mozavin::uevent {

// Reads line by line and returns the first match. A file that cannot be opened yields no lines, so
// it gives none too.
std::optional<std::string> Value(const std::string& uevent, std::string_view key) {
    std::ifstream file(uevent);
    for (std::string line; std::getline(file, line);) {
        // The size test keeps line[key.size()] in range, and the '=' test stops key HID from
        // matching a line such as HID_NAME=x.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace mozavin::uevent
