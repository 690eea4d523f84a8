// SPDX-License-Identifier: MIT
// What the subcommands that work on the bus share: the option -a, their
// chip addresses, and the words and register spans their output and their
// messages show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/i2c-usb/arguments.h"
#include "tools/i2c-usb/subcommand.h"

namespace i2c_usb_tool {

// What i2c-tools reads in an I2C block (mode i) unless told.
inline constexpr std::uint8_t BlockLength = 32;
inline constexpr std::size_t RegisterCount = 256;

// i2c-tools' -a: the reserved addresses too.
inline constexpr OptionRule AnyAddress{'a', "", "", "allow the reserved addresses 0x00 to 0x07 and 0x78 to 0x7f"};

// A chip address of the command line, the reserved ones too with -a.
inline std::uint8_t ParseAddress(const Invocation& invocation, std::string_view word) {
    return ParseChipAddress(word, invocation.Has("a"));
}

// "0x01 0x02 0x03"
inline std::string HexList(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += Hex(byte);
    }
    return text;
}

// i2c-tools' words: the first byte on the bus is the low one.
inline std::uint16_t WordOf(std::span<const std::uint8_t, 2> bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// "register 0x10", "registers 0x10 to 0x14"
inline std::string RegisterSpan(std::uint8_t first, std::size_t count) {
    if (count == 1) return "register " + Hex(first);
    return "registers " + Hex(first) + " to " + Hex(static_cast<std::uint8_t>(first + count - 1));
}

}  // namespace i2c_usb_tool
