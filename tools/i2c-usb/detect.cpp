// SPDX-License-Identifier: MIT
// i2c-usb detect: probes the chip addresses with one-byte reads and prints
// the grid of those that answer, as i2cdetect does.
#include <cstdint>
#include <string>

#include "tools/i2c-usb/bus_helpers.h"

namespace i2c_usb_tool {

namespace {

// Checks the whole command line before opening the connection, so a usage error reaches no chip.
// The grid is collected in a string and printed after the last probe, so a failure partway prints
// no partial grid.
int RunDetect(const Invocation& invocation) {
    ExpectArguments(Detect, invocation, 0, 2);
    const bool any = invocation.Has("a");
    const auto& words = invocation.arguments;
    // Without -a, a given address is held to the ordinary range and a missing one takes that
    // range's end; -a widens both.
    const std::uint8_t first = words.size() > 0 ? ParseChipAddress(words[0], any) : any ? 0x00 : FirstChipAddress;
    const std::uint8_t last = words.size() > 1 ? ParseChipAddress(words[1], any) : any ? LastAnyAddress : LastChipAddress;
    if (first > last) throw UsageError("FIRST " + Hex(first) + " is above LAST " + Hex(last));

    Connection connection(invocation.context);
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    // Every row is printed, even one wholly outside FIRST to LAST, which then shows just its
    // label.
    for (unsigned row = 0; row <= LastAnyAddress; row += 16) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ":";
        for (unsigned address = row; address < row + 16; ++address) {
            // Blank cells keep the columns aligned: with the default start of 0x08, row 00 begins
            // with eight of them.
            if (address < first || address > last) {
                line += "   ";
                continue;
            }
            // A zero-byte write makes no exchange, so the probe is a one-byte read.
            std::uint8_t byte = 0;
            const auto chip = static_cast<std::uint8_t>(address);
            const Outcome outcome = connection.Read(chip, {&byte, 1});
            // A silent chip is the normal result of a probe and becomes --. Any other cause
            // concerns the adapter, and going on would show chips as absent that were never
            // properly asked.
            if (!outcome && !outcome.ChipAbsent()) connection.Fail({.what = "probe of " + Hex(chip)}, outcome);
            line += ' ';
            line += outcome ? Hex(chip).substr(2) : "--";
        }
        // Drops the padding after LAST. The colon in the label ensures that a non-blank character
        // is found.
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    invocation.context.out << grid;
    return 0;
}

}  // namespace

const Subcommand Detect{
    "detect",
    {{"[FIRST [LAST]]", "probe the addresses; print a grid of the chips that answer"}},
    {{'a', "", "", "probe every address, 0x00 to 0x7f"},
     {'r', "", "", "probe by reading (the only way this adapter probes)"},
     {'q', "", "", "", "detect -q: this adapter cannot send the quick command (a zero-byte write); it probes with a "
                       "one-byte read, as -r"},
     {'F', "", "", "", "detect -F: this adapter does plain I2C reads and writes of 1 to 255 bytes, cut into pieces of "
                       "6, with no repeated start and no quick command"},
     {'l', "", "", "", BusListRefusal}},
    "Probes every chip address from FIRST to LAST (default 0x08 to 0x77, with\n"
    "-a 0x00 to 0x7f) and prints a grid with the address of each chip that\n"
    "answered, -- elsewhere. A zero-byte write makes no exchange with this\n"
    "adapter, so each probe is a one-byte read (-r is accepted and is what\n"
    "always happens); a read can change a chip's state (an EEPROM's pointer\n"
    "moves on by one). Stops with exit status 1 when the adapter fails for\n"
    "another reason than a chip that does not acknowledge.\n",
    RunDetect};

}  // namespace i2c_usb_tool
