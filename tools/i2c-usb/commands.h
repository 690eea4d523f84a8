// SPDX-License-Identifier: MIT
// i2c-usb: the command-line tool over the library's core, with the
// subcommands detect, get, set, dump, transfer, watch and list.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "tools/i2c-usb/connection.h"

namespace i2c_usb_tool {

constexpr int ExitSuccess = 0;
constexpr int ExitFailed = 1;  // no adapter, or a transfer failed
constexpr int ExitUsage = 2;   // bad command line; nothing was sent

// Runs the tool with the words that follow the program's name and returns
// its exit status. Results go to out, warnings and one line of trouble to
// err.
int Run(std::span<const std::string_view> words, std::ostream& out, std::ostream& err,
        const System& system = RealSystem());

}  // namespace i2c_usb_tool
