#include "tools/i2c-usb/arguments.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace i2c_usb_tool {

namespace {

struct Range {
    unsigned low;
    unsigned high;
    bool hexadecimal;
};

std::string Quoted(std::string_view word) {
    std::string quoted(1, '"');
    quoted += word;
    return quoted += '"';
}

std::string RangeText(Range range) {
    if (!range.hexadecimal) return std::to_string(range.low) + " to " + std::to_string(range.high);
    char text[32];
    std::snprintf(text, sizeof text, "0x%02x to 0x%02x", range.low, range.high);
    return text;
}

unsigned ParseNumber(std::string_view word, std::string_view what, Range range) {
    const std::string named = std::string(what) + " " + Quoted(word);
    std::string_view digits = word;
    int base = 10;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        throw UsageError(named + " has a leading zero: write hexadecimal with 0x, decimal without the zero");
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    const bool allDigits = !digits.empty() && end == digits.data() + digits.size();
    if (!allDigits || (error != std::errc() && error != std::errc::result_out_of_range)) {
        throw UsageError(named + " is not a number: write hexadecimal as 0x50 or decimal as 80");
    }
    if (error == std::errc::result_out_of_range || value < range.low || value > range.high) {
        throw UsageError(named + " is out of range " + RangeText(range));
    }
    return static_cast<unsigned>(value);
}

bool ParsesAsByte(std::string_view word) {
    try {
        ParseByte(word, "byte");
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

// rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]; no address takes the one before.
Message ParseHead(std::string_view word, std::optional<std::uint8_t> previousAddress, const Message* previous) {
    Message message;
    message.spelling = word;
    if (word.empty() || (word[0] != 'r' && word[0] != 'w')) {
        std::string text = Quoted(word) + " is not a message: expected rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]";
        if (previous && !previous->read && ParsesAsByte(word)) {
            text = Quoted(word) + " is one byte too many: message " + Quoted(previous->spelling) + " takes " +
                   std::to_string(previous->length) + (previous->length == 1 ? " byte" : " bytes");
        }
        throw UsageError(text);
    }
    message.read = word[0] == 'r';
    const std::string_view rest = word.substr(1);
    const std::size_t at = rest.find('@');
    const std::string_view length = rest.substr(0, at);
    if (!message.read && length == "0") {
        throw UsageError("message " + Quoted(word) + " writes no byte: a zero-byte write makes no exchange with this adapter");
    }
    message.length = static_cast<std::uint8_t>(ParseNumber(length, "message " + Quoted(word) + ": length", {1, 255, false}));
    if (at != std::string_view::npos) {
        message.chipAddress = ParseChipAddress(rest.substr(at + 1));
    } else if (previousAddress) {
        message.chipAddress = *previousAddress;
    } else {
        throw UsageError("message " + Quoted(word) + " needs an address, as in " + std::string(word) + "@0x50");
    }
    return message;
}

}  // namespace

std::uint8_t ParseChipAddress(std::string_view word) {
    return static_cast<std::uint8_t>(ParseNumber(word, "address", {FirstChipAddress, LastChipAddress, true}));
}

std::uint8_t ParseByte(std::string_view word, std::string_view what) {
    return static_cast<std::uint8_t>(ParseNumber(word, what, {0x00, 0xff, true}));
}

std::uint8_t ParseCount(std::string_view word) {
    return static_cast<std::uint8_t>(ParseNumber(word, "count", {1, 255, false}));
}

std::vector<Message> ParseMessages(std::span<const std::string_view> words) {
    if (words.empty()) throw UsageError("no message given, as in w1@0x50 0x00 r2@0x50");
    std::vector<Message> messages;
    std::optional<std::uint8_t> address;
    std::size_t next = 0;
    while (next < words.size()) {
        Message message = ParseHead(words[next++], address, messages.empty() ? nullptr : &messages.back());
        while (!message.read && message.data.size() < message.length) {
            if (next == words.size()) {
                throw UsageError("message " + Quoted(message.spelling) + " needs " + std::to_string(message.length) +
                                 " data bytes, " + std::to_string(message.data.size()) + " given");
            }
            std::string_view word = words[next++];
            const char fill = word.empty() ? '\0' : word.back();
            const bool fills = fill == '=' || fill == '+' || fill == '-';
            if (fills) word.remove_suffix(1);
            std::uint8_t value = ParseByte(word, "data byte");
            message.data.push_back(value);
            while (fills && message.data.size() < message.length) {
                if (fill == '+') ++value;
                if (fill == '-') --value;
                message.data.push_back(value);
            }
        }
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

}  // namespace i2c_usb_tool
