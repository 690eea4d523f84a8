// SPDX-License-Identifier: MIT
#include "panel/forms/windows1252.h"

#include <array>

namespace mozavin::panel {
namespace {

// Bytes 0x80 to 0x9F; every other byte is the Latin-1 character of its number.
constexpr std::array<char16_t, 32> HighControls = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

// ASCII and 0xA0 to 0xFF keep their number. Others are searched in the table, where the index
// gives the byte: U+20AC at index 0 becomes 0x80. What is found nowhere becomes '?'.
char ByteOf(char16_t character) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<char>(character);
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == character) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

std::u16string FromWindows1252(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (const char byte : text) {
        // Where char is signed, bytes from 0x80 up are negative and would miss the table without
        // this cast. Byte 0x93 takes entry 19, U+201C.
        const auto value = static_cast<unsigned char>(byte);
        result.push_back(value >= 0x80 && value < 0xA0 ? HighControls[value - 0x80] : char16_t{value});
    }
    return result;
}

// The result can be shorter than the input: the surrogate pair D83D DE00 gives a single '?'. A
// surrogate without its partner also gives one.
std::string ToWindows1252(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        result.push_back(ByteOf(text[i]));
        // A character outside the 16-bit plane is one '?', not two.
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            ++i;
        }
    }
    return result;
}

}  // namespace mozavin::panel
