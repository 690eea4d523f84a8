// SPDX-License-Identifier: MIT
// Linux: the tool's texts for the adapters that sysfs lists (the listing is
// the library's, library/linux/adapter_listing.cpp), and the words of errno.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

// Supplies the Linux side of what the tool asks of its platform: fixed texts for the user, and
// thin wrappers over the C and C++ libraries for error words, sleeping and environment variables.
// It keeps no state of its own, and the functions need no order among themselves.
const char* const NoListing = "the adapters cannot be listed on this system";
const char* const ListDescription =
    "Shows every adapter 0451:3411 the system has, one a line: its node, then\n"
    "its serial number, USB path, manufacturer and product strings where the\n"
    "system gives them, and the way the library reaches it: via hidraw, or via\n"
    "the /dev/i2c-N bus of the kernel driver while the driver holds it. * marks\n"
    "the adapter used when none is chosen (the last one, in node order), or the\n"
    "one -d chooses. Any of node, serial number and USB path names an adapter\n"
    "for -d.\n";

const char* const DeviceHelp = "use the adapter with this node, serial number or USB path (see list)";
const char* const DeviceNeeded = "option --device needs an adapter's node, serial number or USB path";
const char* const NoMatchHint = "(i2c-usb list shows them)";
// Starts with a colon because it continues an error message rather than standing alone.
const char* const AccessHint =
    ": the udev rule 70-mozavin-i2c-usb.rules (package libmozavin-i2c-usb) gives it to the user logged in at the "
    "seat (uaccess); without a seat (over ssh), add GROUP=\"plugdev\", MODE=\"0660\" to the rule in /etc/udev/rules.d "
    "and join the group plugdev; then plug the adapter in again";
const char* const ForceHelp = "accepted from i2c-tools: every address is reached through the adapter's node";
const char* const BusListRefusal = "detect -l: i2c-tools lists its buses with -l; here i2c-usb list shows the adapters";

// The text is copied into a string at once, since a later strerror call may reuse its buffer.
std::string SystemErrorText(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

void SleepFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

// The 1 replaces a value already set. This changes the environment of the whole process, so no
// other thread may be reading it meanwhile.
void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace i2c_usb_tool
