// SPDX-License-Identifier: MIT
// A recording double of the eight library exports the panel uses: every call
// goes to one event log with its arguments, and the results come from a
// script. Linking it instead of the library also proves that the panel needs
// no other export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mozavin::panel::test {

struct LibraryScript {
    bool present = false;
    bool open = false;
    bool opened = false;
    bool read = false;
    bool writeWithBuffer = false;
    // What a read puts in the caller's byte; none leaves it as it was.
    std::optional<std::uint8_t> readFills;
};

LibraryScript& Script();

// Calls and (from the recording toolkit) what the window showed, in order:
// "I2C_USB_Read(0x4E, 1, buffer, 0)", "Memo1: carte pr\xE9sente", ...
std::vector<std::string>& Events();

// An empty log and the default script: everything false, reads fill nothing.
void ResetLibraryDouble();

}  // namespace mozavin::panel::test
