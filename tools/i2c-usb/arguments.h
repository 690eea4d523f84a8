// The command line's words as the subcommands of i2c-usb take them: chip
// addresses, bytes, counts and transfer messages. Every subcommand parses
// through here, so they all accept the same spellings and refuse bad ones
// with the same kind of message.
//
// Numbers are hexadecimal with a 0x prefix or decimal. A decimal number with
// a leading zero is refused, since other tools read it as octal.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace i2c_usb_tool {

// A bad command line: one line of text, shown before anything is sent.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr unsigned FirstChipAddress = 0x03;
constexpr unsigned LastChipAddress = 0x77;

// A 7-bit chip address, 0x03 to 0x77.
std::uint8_t ParseChipAddress(std::string_view word);
// A byte, 0x00 to 0xff; what names it in a message ("value", "register").
std::uint8_t ParseByte(std::string_view word, std::string_view what);
// A byte count of a transfer, 1 to 255.
std::uint8_t ParseCount(std::string_view word);

// The address byte the library takes: the chip address in bits 7 to 1.
constexpr std::uint8_t AddressByte(std::uint8_t chipAddress) {
    return static_cast<std::uint8_t>(chipAddress << 1);
}

// One message of `transfer`: rLENGTH[@ADDRESS], or wLENGTH[@ADDRESS]
// followed by LENGTH bytes. The address may be left out after the first
// message, which then uses the one before. The last byte of a write may end
// in = (repeat it), + (count up) or - (count down) to fill the message.
struct Message {
    bool read = false;
    std::uint8_t chipAddress = 0;
    std::uint8_t length = 0;
    std::vector<std::uint8_t> data;  // a write's bytes
    std::string spelling;            // "w2@0x50", as given
    bool operator==(const Message&) const = default;
};

std::vector<Message> ParseMessages(std::span<const std::string_view> words);

// "0x5a": the tools' hexadecimal output.
std::string Hex(std::uint8_t value);

}  // namespace i2c_usb_tool
