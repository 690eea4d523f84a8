// SPDX-License-Identifier: MIT
// The system the program runs on: the library's listing of the adapters and
// the HID services that the handle library's platform makes on this system
// (library/handles/system_platform.cpp, linked into the program; a program
// built over a simulated adapter defines the platform instead).
#include <chrono>

#include "library/handles/handle_platform.h"
#include "tools/i2c-usb/connection.h"

namespace i2c_usb_tool {

System RealSystem() {
    return {[] { return mozavin::ListAdapters(); },
            [] { return mozavin::handles::ProcessHandlePlatform().MakeHidServices(); },
            [] { return std::chrono::system_clock::now(); }, SleepFor};
}

}  // namespace i2c_usb_tool
