// SPDX-License-Identifier: MIT
// What i2c-usb needs of the system beyond the library's twelve exports: the
// adapters present (for `list` and for saying which one is used), why the
// last export failed, and the environment through which the tool sets the
// library's options. One file per system implements the texts and causes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "library/adapter_listing.h"

namespace i2c_usb_tool {

// The adapters, in the library's listing (library/adapter_listing.h), and
// its rule of which one is used.
using mozavin::AdapterInfo;
using mozavin::ChosenAdapter;
using mozavin::ListAdapters;
using mozavin::NamesAdapter;

// The adapters as the handle library's export I2C_USBH_ListAdapters gives
// them, which is what list shows; nothing where the system cannot list them.
std::optional<std::vector<AdapterInfo>> ListedAdapters();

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
