// SPDX-License-Identifier: MIT
// What i2c-usb says of the system it runs on: the adapters present (for
// `list` and for saying which one is used), the words of its error codes,
// how -d names an adapter there. One file per system implements them.
#pragma once

#include <chrono>
#include <cstdint>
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

// The system's words for the code of a failed open.
std::string SystemErrorText(std::uint32_t code);

void SleepFor(std::chrono::milliseconds time);

// Sets a variable of the process's environment.
void SetVariable(const char* name, const std::string& value);

}  // namespace i2c_usb_tool
