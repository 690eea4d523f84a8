// SPDX-License-Identifier: MIT
// The toolkit's text and number conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mozavin::panel {

// Decimal digits with an optional leading minus sign, in the signed 32-bit
// range, give their value; anything else (empty text, blanks, a plus sign, a
// hexadecimal prefix, a number out of range) gives fallback.
int StrToIntDef(std::string_view text, int fallback);

// A byte as plain decimal digits: no sign, no leading zeros, no fill.
std::string NumberText(std::uint8_t value);

}  // namespace mozavin::panel
