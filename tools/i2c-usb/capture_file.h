// SPDX-License-Identifier: MIT
// A capture file that the library wrote, read back by the commands that
// work on one (replay, capture-to-sr).
#pragma once

#include <string>
#include <vector>

#include "library/capture.h"
#include "tools/i2c-usb/subcommand.h"

namespace i2c_usb_tool {

// Every message of the file; a Failure when it cannot be read, a
// UsageError naming the first line that is not a capture line.
std::vector<mozavin::CapturedMessage> ReadCaptureFile(const std::string& path);

// The option that picks one adapter of a capture that holds several.
inline constexpr OptionRule AdapterOption{'\0', "adapter", "N",
                                          "only the lines of i2c-N, of a capture that holds several adapters"};
// The adapter whose lines a command works on: --adapter's, else the only one.
unsigned ChosenAdapter(const Invocation& invocation, const std::vector<mozavin::CapturedMessage>& messages);

}  // namespace i2c_usb_tool
