// SPDX-License-Identifier: MIT
// Windows: the tool's texts for the adapters that the system's HID
// interface list shows (the listing is the library's,
// library/windows/adapter_listing.cpp), and the words of its error codes.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

// Gives the tool its wording about adapters on this system, and a few thin functions over the
// thread's last error, Sleep and the C runtime's environment. ClearCause and LastCause share that
// last error: it is reset before the work whose failure may need explaining and read straight
// after, since other system calls may replace it.
const char* const NoListing = "the adapters cannot be listed: the system's HID.dll or SetupApi.dll is missing";

const char* const ListDescription =
    "Shows every adapter 0451:3411 the system has, one a line: its interface\n"
    "path, then its serial number, manufacturer and product strings where the\n"
    "adapter gives them. * marks the adapter used when none is chosen (the last\n"
    "one the system lists), or the one -d chooses. -d names an adapter by its\n"
    "interface path or its serial number.\n";

// The library matches -d against the interface path and the serial number.
const char* const DeviceHelp = "use the adapter with this interface path or serial number (see list)";
const char* const DeviceNeeded = "option --device needs an adapter's interface path or serial number";
const char* const NoMatchHint = "(-d takes an adapter's interface path or serial number; i2c-usb list shows them)";
const char* const AccessHint = ": another program may hold it open for itself";
const char* const ForceHelp = "accepted from i2c-tools: every address is reached through the adapter's HID interface";
const char* const BusListRefusal =
    "detect -l: i2c-tools lists its buses with -l; here i2c-usb list shows the adapters, and -d chooses one by its "
    "interface path";

std::string SystemErrorText(std::uint32_t code) { return "system error " + std::to_string(code); }

// The time must not be negative: -1 would become 0xffffffff, which Sleep takes as INFINITE.
void SleepFor(std::chrono::milliseconds time) { Sleep(static_cast<DWORD>(time.count())); }

void SetVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

}  // namespace i2c_usb_tool
