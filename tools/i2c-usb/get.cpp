// SPDX-License-Identifier: MIT
// i2c-usb get: reads bytes, or a word or block in an i2c-tools mode, from
// a chip or from its registers, as i2cget does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/i2c-usb/bus_helpers.h"

namespace i2c_usb_tool {

namespace {

int RunGet(const Invocation& invocation) {
    ExpectArguments(Get, invocation, 1, 4);
    const auto& words = invocation.arguments;
    const std::uint8_t address = ParseAddress(invocation, words[0]);
    // Stays empty when only ADDR is given, which makes ReadRegister skip the write and read from
    // wherever the chip stands.
    const std::optional<std::uint8_t> reg = words.size() > 1 ? std::optional(ParseByte(words[1], "register")) : std::nullopt;
    Mode mode = Mode::Byte;
    std::uint8_t count = 1;
    if (words.size() > 2) {
        // The third word is tried as a mode first and as a COUNT only if it is none, so a lone c
        // means the mode and never a number.
        if (const auto named = ParseMode(words[2], "get", "bwci")) {
            mode = *named;
            // Modes b and c keep the count of 1. A LENGTH is accepted for i alone; for the others
            // a fourth word is refused below.
            if (mode == Mode::Block) count = words.size() > 3 ? ParseCount(words[3], "length") : BlockLength;
            if (mode == Mode::Word) count = 2;
            if (words.size() > 3 && mode != Mode::Block) {
                throw UsageError("unexpected " + Quote(words[3]) + ": only mode i takes a LENGTH");
            }
        } else {
            count = ParseCount(words[2]);
            if (words.size() > 3) throw UsageError("unexpected " + Quote(words[3]) + " after COUNT");
        }
    }

    // Made only after every word has been parsed, so a usage error sends nothing.
    Connection connection(invocation.context);
    std::vector<std::uint8_t> bytes(count);
    if (const Outcome outcome = connection.ReadRegister(address, reg, bytes); !outcome) {
        // Index 0 is the register's write only if there was a register. For a plain read, message
        // 0 is the read itself and has to be reported as such.
        if (reg && outcome.failedMessage == 0) {
            connection.Fail({.what = "write of register " + Hex(*reg) + " to " + Hex(address)}, outcome);
        }
        connection.Fail({.what = "read of " + Counted(count, "byte", "bytes") + " from " + Hex(address),
                         .after = reg ? " after the write of register " + Hex(*reg) : ""},
                        outcome);
    }
    // The fixed span of two needs two bytes: mode w set count to 2 above, and bytes was sized from
    // it. Bytes read as 0x34 then 0x12 print as 0x1234 in mode w, but in the order read in the
    // other modes.
    invocation.context.out << (mode == Mode::Word ? HexWord(WordOf(std::span<const std::uint8_t, 2>(bytes.data(), 2)))
                                                  : HexList(bytes))
                           << "\n";
    return 0;
}

}  // namespace

// RunGet accepts up to four words, which covers both usage forms listed here; a change to either
// form has to be matched there.
const Subcommand Get{
    "get",
    {{"ADDR [REG [COUNT]]", "read bytes, from register REG on when given"},
     {"ADDR REG MODE [LENGTH]", "read in an i2c-tools mode: b, w, c or i"}},
    {AnyAddress},
    "Reads COUNT bytes (default 1) from the chip at ADDR and prints them in\n"
    "hexadecimal on one line. With REG, first writes the register byte, then\n"
    "reads, in one transaction: two transfers, each ending with a stop (this\n"
    "adapter has no repeated start), that no other program can enter.\n"
    "The library carries a read in pieces of 6 bytes; a chip with an\n"
    "auto-incrementing pointer, such as an EEPROM, reads on from where the\n"
    "last piece ended.\n"
    "Modes: b a byte (the default); w a word, printed as 0x1234 with the\n"
    "first byte read as its low byte, as i2c-tools prints words; c a byte\n"
    "(i2c-tools' write byte, then read byte, which is what b does here too);\n"
    "i an I2C block of LENGTH bytes (default 32).\n",
    RunGet};

}  // namespace i2c_usb_tool
