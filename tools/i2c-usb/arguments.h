// SPDX-License-Identifier: MIT
// The command line's words as the subcommands of i2c-usb take them: chip
// addresses, bytes, words, counts, i2c-tools' modes, register ranges,
// intervals and transfer messages. Every subcommand parses through here, so
// they all accept the same spellings and refuse bad ones with the same kind
// of message.
//
// Numbers are hexadecimal with a 0x prefix or decimal. A decimal number with
// a leading zero is refused, since other tools read it as octal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// A word of the command line as a message may show it: in double quotes,
// control characters, quotes and bytes past ASCII escaped, and a long word
// cut with its length given, so that nothing typed reaches the terminal raw.
std::string Quote(std::string_view word);

// i2c-tools' range: 0x00 to 0x07 and 0x78 to 0x7f are reserved addresses,
// reached only with -a.
constexpr unsigned FirstChipAddress = 0x08;
constexpr unsigned LastChipAddress = 0x77;
constexpr unsigned LastAnyAddress = 0x7f;

// A 7-bit chip address, 0x08 to 0x77 (0x00 to 0x7f with anyAddress).
std::uint8_t ParseChipAddress(std::string_view word, bool anyAddress = false);
// A byte, 0x00 to 0xff; what names it in a message ("value", "register").
std::uint8_t ParseByte(std::string_view word, std::string_view what);
// A 16-bit word, 0x0000 to 0xffff.
std::uint16_t ParseWord(std::string_view word, std::string_view what);
// A byte count of a transfer, 1 to 255.
std::uint8_t ParseCount(std::string_view word, std::string_view what = "count");
// A number of readings, 1 to 1000000000.
std::uint32_t ParseReadings(std::string_view word);
// A decimal number of milliseconds, 0 to 3600000.
std::uint32_t ParseMilliseconds(std::string_view word, std::string_view what);
// Seconds with at most 3 decimals ("2", "0.25"), 0 to 86400.
std::chrono::milliseconds ParseSeconds(std::string_view word, std::string_view what);

// The modes of i2c-tools' get, set, dump and watch: b byte, w word (low
// byte first on the bus), c consecutive bytes or the byte alone, i I2C block.
enum class Mode { Byte, Word, Consecutive, Block };

// A word that is a mode letter of command, one of the letters accepted; none
// when the word is no mode letter at all. A mode this adapter cannot make
// (s, a p suffix) or one the command does not take is refused with why.
std::optional<Mode> ParseMode(std::string_view word, std::string_view command, std::string_view accepted);

// FIRST-LAST of registers, as in 0x00-0x0f.
struct RegisterRange {
    std::uint8_t first = 0x00;
    std::uint8_t last = 0xff;
};
RegisterRange ParseRegisterRange(std::string_view word);

// The address byte the library takes: the chip address in bits 7 to 1.
constexpr std::uint8_t AddressByte(std::uint8_t chipAddress) {
    return static_cast<std::uint8_t>(chipAddress << 1);
}

// One message of `transfer`: rLENGTH[@ADDRESS], or wLENGTH[@ADDRESS]
// followed by LENGTH bytes. The address may be left out after the first
// message, which then uses the one before. The last byte of a write may end
// in = (repeat it), + (count up) or - (count down) to fill the message.
// With anyAddress the addresses run from 0x00 to 0x7f, as detect -a probes.
struct Message {
    bool read = false;
    std::uint8_t chipAddress = 0;
    std::uint8_t length = 0;
    std::vector<std::uint8_t> data;  // a write's bytes
    std::string spelling;            // "w2@0x50", as given
    bool operator==(const Message&) const = default;
};

std::vector<Message> ParseMessages(std::span<const std::string_view> words, bool anyAddress = false);

// Whether a word is how i2c-tools names a bus: a decimal number (1), i2c-1
// or /dev/i2c-1.
bool IsBusNumber(std::string_view word);

// i2c-tools takes a bus number before everything else (i2cget -y 1 0x50):
// refuses the arguments of detect, get, set, dump or watch when they have
// one in any of the shapes of i2cdetect, i2cget, i2cset and i2cdump, so that
// no such line reaches the chip its bus number would name. anyAddress: -a.
void RefuseBusNumber(std::string_view command, std::span<const std::string_view> words, bool anyAddress);

// "0x5a", "0x1234": the tools' hexadecimal output.
std::string Hex(std::uint8_t value);
std::string HexWord(std::uint16_t value);
// "1 byte", "2 bytes".
std::string Counted(std::size_t count, std::string_view one, std::string_view many);

}  // namespace i2c_usb_tool
