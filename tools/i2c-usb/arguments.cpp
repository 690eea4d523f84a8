// SPDX-License-Identifier: MIT
#include "tools/i2c-usb/arguments.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace i2c_usb_tool {

namespace {

// Longest part of a word a message shows.
constexpr std::size_t QuotedLength = 32;

// Inclusive bounds for ParseNumber and ParseChipAddress. hexDigits shapes the text of a refusal
// and has no say in parsing: a range shown in decimal still accepts 0x10 as 16.
struct Range {
    unsigned long low;
    unsigned long high;
    int hexDigits;  // 0: the range reads as decimal
};

// Both ends get the same width, so {0x00, 0xff, 2} reads "0x00 to 0xff". Even two 16-digit values
// come to 40 characters and fit the buffer.
std::string RangeText(Range range) {
    if (range.hexDigits == 0) return std::to_string(range.low) + " to " + std::to_string(range.high);
    char text[48];
    std::snprintf(text, sizeof text, "0x%0*lx to 0x%0*lx", range.hexDigits, range.low, range.hexDigits, range.high);
    return text;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// False for an empty word, which all_of alone would pass. Signs, spaces and a 0x prefix fail too.
bool AllDecimalDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number a word spells, or why it is not one. A value out of range is
// returned for the caller to judge (saturated past what unsigned long holds).
unsigned long ParseDigits(std::string_view word, const std::string& named) {
    std::string_view digits = word;
    int base = 10;
    // The prefix is removed by hand because from_chars does not accept 0x in base 16. A bare "0x"
    // leaves no digits and is refused below as not a number.
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0' && AllDecimalDigits(digits)) {
        // "010" could mean 8, 10 or 16 to different readers, so it is refused; a lone "0" passes
        // because of the size test.
        throw UsageError(named + " has a leading zero: write hexadecimal with 0x, decimal without the zero");
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character that does not fit, so "1F" ends before the F and
    // "80x" before the x; both count as not a number. A minus sign is not taken for an unsigned
    // type either.
    const bool allDigits = !digits.empty() && end == digits.data() + digits.size();
    if (!allDigits || (error != std::errc() && error != std::errc::result_out_of_range)) {
        throw UsageError(named + " is not a number: write hexadecimal as 0x50 or decimal as 80");
    }
    // On overflow from_chars leaves value at 0, which would pass as a valid byte. The largest
    // unsigned long lies above every range used here, so the caller reports "out of range"
    // instead.
    return error == std::errc::result_out_of_range ? static_cast<unsigned long>(-1) : value;
}

// The word is quoted once into named, so both refusals, not a number and out of range, start the
// same way, as in: data byte "300" is out of range 0x00 to 0xff.
unsigned long ParseNumber(std::string_view word, std::string_view what, Range range) {
    const std::string named = std::string(what) + " " + Quote(word);
    const unsigned long value = ParseDigits(word, named);
    if (value < range.low || value > range.high) throw UsageError(named + " is out of range " + RangeText(range));
    return value;
}

// A yes-or-no question answered by running the real parser, so that hints and parsing cannot
// disagree on what a byte is. The message of the exception is dropped.
bool ParsesAsByte(std::string_view word) {
    try {
        ParseByte(word, "byte");
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

// rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]; no address takes the one before.
Message ParseHead(std::string_view word, std::optional<std::uint8_t> previousAddress, const Message* previous,
                  bool anyAddress) {
    Message message;
    // Only safe characters get past the checks below, but not only short words.
    message.spelling = word.size() <= QuotedLength ? std::string(word) : Quote(word);
    if (word.empty() || (word[0] != 'r' && word[0] != 'w')) {
        std::string text = Quote(word) + " is not a message: expected rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]";
        // A full write ends its data, so the next word is read as a head: in "w1@0x50 0x00 0x01"
        // the 0x01 arrives here and is reported as one byte too many for w1@0x50.
        if (previous && !previous->read && ParsesAsByte(word)) {
            text = Quote(word) + " is one byte too many: message " + Quote(previous->spelling) + " takes " +
                   Counted(previous->length, "byte", "bytes");
        } else if (!previous && IsBusNumber(word)) {
            text = Quote(word) + " is not a message: i2c-usb takes no bus number; leave it out (-d chooses the adapter)";
        }
        throw UsageError(text);
    }
    message.read = word[0] == 'r';
    const std::string_view rest = word.substr(1);
    // Without an @, at is npos and substr(0, npos) takes the whole rest as the length.
    const std::size_t at = rest.find('@');
    const std::string_view length = rest.substr(0, at);
    const std::string named = "message " + Quote(word);
    // Caught ahead of ParseNumber to give the reason rather than a bare range. Other spellings of
    // zero, such as 0x0, get the range message, since the range starts at 1.
    if (length == "0") {
        throw UsageError(named + (message.read ? " reads no byte: a zero-byte read" : " writes no byte: a zero-byte write") +
                         " makes no exchange with this adapter");
    }
    if (length == "?") {
        throw UsageError(named + ": a read whose length is its first byte is not available: this adapter reads a "
                                 "fixed count; read the length byte first, then the bytes");
    }
    message.length = static_cast<std::uint8_t>(ParseNumber(length, named + ": length", {1, 255, 0}));
    if (at != std::string_view::npos) {
        try {
            // The address error is caught and thrown again with the message's name in front, so
            // that in a line of several messages the user sees which one is wrong.
            message.chipAddress = ParseChipAddress(rest.substr(at + 1), anyAddress);
        } catch (const UsageError& error) {
            throw UsageError(named + ": " + error.what());
        }
    } else if (previousAddress) {
        // In "w1@0x50 0x00 r2" the read goes to 0x50. The first message has no address to inherit
        // and must name one.
        message.chipAddress = *previousAddress;
    } else {
        throw UsageError(named + " needs an address, as in " + message.spelling + "@0x50");
    }
    return message;
}

// The bytes a word such as 0x10+ puts into a write: the byte, then counting
// up (+), down (-) or repeating (=) until the message is full. Counting past
// 0xff or below 0x00 is refused rather than wrapped.
void AppendDataWord(Message& message, std::string_view word) {
    const char fill = word.empty() ? '\0' : word.back();
    // The p suffix is explained only when the rest is a byte, as in 0x10p; anything else ending in
    // p falls through to the ordinary refusal by ParseByte.
    if (fill == 'p' && ParsesAsByte(word.substr(0, word.size() - 1))) {
        throw UsageError("message " + Quote(message.spelling) + ": " + Quote(word) +
                         ": the suffix p (a pseudo-random fill) is not available: write the bytes out, or fill with =, "
                         "+ or -");
    }
    const bool fills = fill == '=' || fill == '+' || fill == '-';
    const std::string_view digits = fills ? word.substr(0, word.size() - 1) : word;
    const std::uint8_t value = ParseByte(digits, "data byte");
    // ParseMessages calls this only while the message still lacks bytes, so count is at least 1;
    // on a full message count - 1 would wrap. In a w4 that already holds one byte, 0x10+ gives
    // count 3 and adds 0x10, 0x11, 0x12.
    const std::size_t count = fills ? message.length - message.data.size() : 1;
    const int step = fill == '+' ? 1 : fill == '-' ? -1 : 0;
    // Worked out in int before anything is stored, so a refused word adds no bytes. 0xfe+ over two
    // bytes ends at 0xff and passes; over three it would reach 256 and is refused. With = the step
    // is 0, so the last value is the byte itself.
    const int lastValue = value + step * static_cast<int>(count - 1);
    if (lastValue < 0x00 || lastValue > 0xff) {
        throw UsageError("message " + Quote(message.spelling) + ": " + Quote(word) + " fills " +
                         Counted(count, "byte", "bytes") + " and would count " + (step > 0 ? "past 0xff" : "below 0x00") +
                         ", which does not wrap: write the bytes out");
    }
    for (std::size_t i = 0; i < count; ++i) message.data.push_back(static_cast<std::uint8_t>(value + step * static_cast<int>(i)));
}

}  // namespace

// Makes a word fit for an error line: control and non-ASCII bytes become escapes, so the result is
// printable ASCII without line breaks. The cut counts characters of the word, before escaping, so
// the quoted text can be longer than QuotedLength.
std::string Quote(std::string_view word) {
    std::string quoted(1, '"');
    for (const char c : word.substr(0, QuotedLength)) {
        // char may be signed; without the cast a byte such as 0xe9 would be negative and print
        // sign-extended.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // The dots go inside the closing quote and the full length after it: a word of 40 characters
    // shows its first 32, then ..." (40 characters).
    if (word.size() > QuotedLength) quoted.insert(quoted.size() - 1, "...").append(" (" + Counted(word.size(), "character", "characters") + ")");
    return quoted;
}

// Takes 7-bit chip addresses, unlike an address byte, which holds the read/write bit as well. Out
// of range, it tries to tell the user what the value probably was before it throws.
std::uint8_t ParseChipAddress(std::string_view word, bool anyAddress) {
    const Range range{anyAddress ? 0x00u : FirstChipAddress, anyAddress ? LastAnyAddress : LastChipAddress, 2};
    const std::string named = "address " + Quote(word);
    const unsigned long value = ParseDigits(word, named);
    if (value >= range.low && value <= range.high) return static_cast<std::uint8_t>(value);
    std::string text = named + " is out of range " + RangeText(range);
    // 0xa0 is the 8-bit form of chip 0x50, since 0xa0 >> 1 is 0x50, and the message says so. The
    // value is still refused, not converted.
    if (value >= 0x80 && value <= 0xff) {
        text += ": " + Hex(static_cast<std::uint8_t>(value)) + " is an address byte; the chip is " +
                Hex(static_cast<std::uint8_t>(value >> 1));
    } else if (value <= 2 && AllDecimalDigits(word)) {
        text += ": i2c-usb takes no bus number; leave it out (-d chooses the adapter)";
    } else if (value <= LastAnyAddress) {
        text += " (0x00 to 0x7f with -a): " + Hex(static_cast<std::uint8_t>(value)) + " is a reserved address";
    }
    throw UsageError(text);
}

// True for 1, i2c-1 and /dev/i2c-1, false for i2c- with no number and for 0x01. A plain decimal
// chip address such as 80 is also true, so callers need other words to tell the two apart.
bool IsBusNumber(std::string_view word) {
    for (const std::string_view prefix : {"/dev/i2c-", "i2c-"}) {
        if (word.starts_with(prefix)) return AllDecimalDigits(word.substr(prefix.size()));
    }
    return AllDecimalDigits(word);
}

namespace {

// Asks ParseChipAddress itself, so the bus-number checks follow the same limits and the same
// anyAddress setting as real parsing.
bool IsChipAddress(std::string_view word, bool anyAddress) {
    try {
        ParseChipAddress(word, anyAddress);
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

// The refusal of a bus number left in, with what it would mean here when it
// is also a chip address written in decimal.
[[noreturn]] void RefuseBus(std::string_view word, std::string_view where, const std::string& instead) {
    throw UsageError(Quote(word) + std::string(where) +
                     " is read as a bus number, as i2c-tools takes it: i2c-usb takes none; drop it (-d chooses the "
                     "adapter)" + instead);
}

}  // namespace

// The shapes: i2cdetect BUS [FIRST LAST]; i2cget and i2cdump BUS ADDRESS
// ...; i2cset (and watch) BUS ADDRESS REG .... A first word in decimal
// followed by a chip address is taken for a bus number, since i2c-tools'
// own lines write addresses in hex: the tool refuses rather than guess
// which chip is meant.
void RefuseBusNumber(std::string_view command, std::span<const std::string_view> words, bool anyAddress) {
    // Returning means no objection was found; the words still have to be parsed by the caller.
    if (words.empty() || !IsBusNumber(words[0])) return;
    if (command == "detect") {
        // Reserved addresses count here even without -a, so that "1 0x00 0x7f" is recognised as a
        // bus followed by a range.
        if (words.size() == 3 && IsChipAddress(words[1], true) && IsChipAddress(words[2], true)) {
            RefuseBus(words[0], " before FIRST and LAST", "");
        }
        // A lone decimal word is refused whatever its value. For 80, which is also chip 0x50, the
        // refusal adds how to write it as FIRST in hexadecimal.
        if (words.size() == 1) {
            const bool first = IsChipAddress(words[0], anyAddress);
            RefuseBus(words[0], "",
                      first ? ", or write FIRST in hexadecimal: " + Hex(ParseChipAddress(words[0], anyAddress)) : "");
        }
        // Two words are left alone: they can be FIRST and LAST, both in decimal.
        return;
    }
    // i2cset takes a register after the address, and so does watch here.
    const std::size_t least = command == "set" || command == "watch" ? 3 : 2;
    // The size test must stand first, since it guarantees that words[1] exists.
    if (words.size() < least || !IsChipAddress(words[1], anyAddress)) return;
    const bool chip = IsChipAddress(words[0], anyAddress);
    RefuseBus(words[0], " before the address " + Quote(words[1]),
              chip ? ", or write the address " + Hex(ParseChipAddress(words[0], anyAddress)) + " in hexadecimal" : "");
}

// The range check comes before the cast, so the narrowing loses nothing; the parsers below rely on
// the same order.
std::uint8_t ParseByte(std::string_view word, std::string_view what) {
    return static_cast<std::uint8_t>(ParseNumber(word, what, {0x00, 0xff, 2}));
}

std::uint16_t ParseWord(std::string_view word, std::string_view what) {
    return static_cast<std::uint16_t>(ParseNumber(word, what, {0x0000, 0xffff, 4}));
}

// Zero is refused, and 255 is the most that the returned byte holds. Hexadecimal is accepted,
// though the range is reported in decimal.
std::uint8_t ParseCount(std::string_view word, std::string_view what) {
    return static_cast<std::uint8_t>(ParseNumber(word, what, {1, 255, 0}));
}

std::uint32_t ParseReadings(std::string_view word) {
    return static_cast<std::uint32_t>(ParseNumber(word, "count", {1, 1000000000, 0}));
}

// Stricter than the other numbers: 0x10 is refused here, and 0250 passes this digit test but is
// refused by ParseDigits for its leading zero. The limit of 3600000 is one hour.
std::uint32_t ParseMilliseconds(std::string_view word, std::string_view what) {
    const std::string named = std::string(what) + " " + Quote(word);
    if (!AllDecimalDigits(word)) throw UsageError(named + " is not a number of milliseconds, as in 250");
    return static_cast<std::uint32_t>(ParseNumber(word, what, {0, 3600000, 0}));
}

std::chrono::milliseconds ParseSeconds(std::string_view word, std::string_view what) {
    const std::string named = std::string(what) + " " + Quote(word);
    const std::size_t point = word.find('.');
    const std::string_view whole = word.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : word.substr(point + 1);
    // Both sides of a point need digits, so ".5" and "5." are refused. The limit of five whole
    // digits keeps stoul and the multiplication by 1000 within 32 bits: 99999 gives 99999000.
    const bool spelled = AllDecimalDigits(whole) && whole.size() <= 5 && fraction.size() <= 3 &&
                         (point == std::string_view::npos || AllDecimalDigits(fraction));
    if (!spelled) throw UsageError(named + " is not a number of seconds with at most 3 decimals, as in 0.5");
    unsigned long milliseconds = std::stoul(std::string(whole)) * 1000;
    // Padding with zeros and cutting to three digits turns a fraction into milliseconds: "5"
    // becomes "500", and "05" becomes "0500", cut to "050", which is 50.
    if (!fraction.empty()) milliseconds += std::stoul((std::string(fraction) + "00").substr(0, 3));
    // Checked after the fraction is added, so 86400 passes and 86400.001 does not.
    if (milliseconds > 86400 * 1000) throw UsageError(named + " is out of range 0 to 86400 seconds");
    return std::chrono::milliseconds(milliseconds);
}

// An empty result means the word does not look like a mode at all, so the caller may read it as
// something else. A single letter that cannot be used here throws instead.
std::optional<Mode> ParseMode(std::string_view word, std::string_view command, std::string_view accepted) {
    // Must precede the length test below, which would pass a word such as bp back as "not a mode"
    // and lose the explanation.
    if (word.size() == 2 && IsLetter(word[0]) && word[1] == 'p') {
        throw UsageError("mode " + Quote(word) + ": PEC (the suffix p) is not available: a packet error code covers "
                         "a whole SMBus transaction, and this adapter has no repeated start and cuts transfers into "
                         "pieces of 6 bytes");
    }
    if (word.size() != 1 || !IsLetter(word[0])) return std::nullopt;
    const char letter = word[0];
    if (letter == 's') {
        throw UsageError("mode s (SMBus block) is not available: its length byte travels in the same transaction as "
                         "the data, which this adapter cuts into pieces of 6 bytes; use i (I2C block)");
    }
    if (accepted.find(letter) == std::string_view::npos) {
        if (letter == 'W' && command == "dump") {
            throw UsageError("mode W (words at even registers) is not available: use w, which reads a word at every "
                             "register");
        }
        std::string modes;
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            // For accepted "bwi" this builds "b, w or i": nothing before the first letter, " or "
            // before the last and commas between.
            modes += (i == 0 ? "" : i + 1 == accepted.size() ? " or " : ", ") + std::string(1, accepted[i]);
        }
        throw UsageError("mode " + Quote(word) + " is not a mode of " + std::string(command) + ": " + modes);
    }
    switch (letter) {
        case 'w': return Mode::Word;
        case 'c': return Mode::Consecutive;
        case 'i': return Mode::Block;
        // Any accepted letter without a case of its own becomes Byte, so a mode letter added to a
        // command's accepted list needs a case here too.
        default: return Mode::Byte;
    }
}

RegisterRange ParseRegisterRange(std::string_view word) {
    const std::size_t dash = word.find('-');
    if (dash == std::string_view::npos) {
        throw UsageError("register range " + Quote(word) + " is not FIRST-LAST, as in 0x00-0x0f");
    }
    // The split is at the first dash. A missing end, as in "0x10-", or a second dash leaves a part
    // that ParseByte refuses. Equal ends are allowed and name one register.
    const RegisterRange range{ParseByte(word.substr(0, dash), "first register"),
                              ParseByte(word.substr(dash + 1), "last register")};
    if (range.first > range.last) {
        throw UsageError("register range " + Quote(word) + ": first " + Hex(range.first) + " is above last " +
                         Hex(range.last));
    }
    return range;
}

// Walks the words once: each head is followed by as many data words as its write needs, and the
// next word is a head again. The first error throws, so no partial list is returned.
std::vector<Message> ParseMessages(std::span<const std::string_view> words, bool anyAddress) {
    if (words.empty()) throw UsageError("no message given, as in w1@0x50 0x00 r2@0x50");
    std::vector<Message> messages;
    std::optional<std::uint8_t> address;
    std::size_t next = 0;
    while (next < words.size()) {
        // The pointer to the last message serves this call alone; push_back below may move the
        // elements, so it must not be kept.
        Message message =
            ParseHead(words[next++], address, messages.empty() ? nullptr : &messages.back(), anyAddress);
        // A read skips this loop. A write takes every word as data until it is full, so in
        // "w2@0x50 0x00 r1" the r1 is refused as a data byte, not read as a new message. One fill
        // word can end the loop at once.
        while (!message.read && message.data.size() < message.length) {
            if (next == words.size()) {
                throw UsageError("message " + Quote(message.spelling) + " needs " +
                                 Counted(message.length, "data byte", "data bytes") + ", " +
                                 std::to_string(message.data.size()) + " given");
            }
            AppendDataWord(message, words[next++]);
        }
        // Kept for a following head without @, and updated by messages that inherited it, so one
        // address can serve a whole chain.
        address = message.chipAddress;
        messages.push_back(std::move(message));
    }
    return messages;
}

std::string Hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Six characters and the terminator fit the buffer, because the 16-bit type cannot give more than
// four hex digits.
std::string HexWord(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Zero takes the plural, as in "0 bytes".
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace i2c_usb_tool
