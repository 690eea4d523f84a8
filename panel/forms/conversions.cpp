// SPDX-License-Identifier: MIT
#include "panel/forms/conversions.h"

#include <charconv>

namespace mozavin::panel {

int StrToIntDef(std::string_view text, int fallback) {
    // from_chars alone would take a prefix such as "12a" and stop there.
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end) return fallback;
    return value;
}

std::string NumberText(std::uint8_t value) { return std::to_string(static_cast<unsigned>(value)); }

}  // namespace mozavin::panel
