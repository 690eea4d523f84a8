// SPDX-License-Identifier: MIT
// What i2c-usb needs of the system beyond the library's twelve exports: the
// adapters present (for `list` and for saying which one is used), why the
// last export failed, and the environment through which the tool sets the
// library's options. One file per system implements it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace i2c_usb_tool {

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
// Linux, in the system's interface order on Windows; the last accessible one
// is used when none is chosen), read from the system under root ("" for the
// real one; Linux only). Nothing where the system cannot list them.
std::optional<std::vector<AdapterInfo>> ListAdapters(const std::string& root = "");

// Whether the value of -d (or MOZAVIN_I2C_USB_DEVICE) names this adapter, as
// the library matches it: by node, serial number or USB path on Linux, by
// interface path on Windows.
bool NamesAdapter(const AdapterInfo& adapter, const std::string& chosen);
// Why this build cannot list adapters, for the tool's message.
extern const char* const NoListing;
// What list shows on this system, for its help.
extern const char* const ListDescription;

// How -d names an adapter on this system: -d's help, the message for an
// empty --device, the hint after a name that matches no adapter, -f's help
// and the refusal of detect -l.
extern const char* const DeviceHelp;
extern const char* const DeviceNeeded;
extern const char* const NoMatchHint;
extern const char* const ForceHelp;
extern const char* const BusListRefusal;
// How to get read and write access to an adapter's node, after the node.
extern const char* const AccessHint;

// Why the last export returned 0, as the library reports it: errno, or the
// thread's last error on Windows. ClearCause before a call makes 0 mean
// that the library gave no cause. The causes of library/failures.txt that
// their code tells apart, by the core's names.
enum class Cause {
    Unknown,
    NotAcknowledged,   // the chip did not acknowledge a piece
    TimedOut,          // no answer within the time-out
    AdapterGone,       // the adapter was unplugged, or none was found
    AdapterBusy,       // another program held the adapter
    NotOpen,           // no connection is open
    InvalidArguments,  // the call broke an export's limits
    ReportsDoNotFit,   // the adapter's reports do not fit a piece
    ServicesUnbound,   // the system's HID services could not be bound
    ExchangeFailed,    // a report could not be sent or received
    SystemError,       // another system error, with its text
};
struct CauseReport {
    Cause cause = Cause::Unknown;
    std::string systemText;  // with Cause::SystemError
};
void ClearCause();
CauseReport LastCause();

void SleepFor(std::chrono::milliseconds time);

// Sets an environment variable for the library; with keep, an existing
// value stays.
void SetVariable(const char* name, const std::string& value, bool keep = false);

}  // namespace i2c_usb_tool
