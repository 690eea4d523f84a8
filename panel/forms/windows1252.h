// SPDX-License-Identifier: MIT
// Windows-1252, the code page of the panel's texts, against UTF-16 as the
// Qt layer hands text to and from its widgets.
#pragma once

#include <string>
#include <string_view>

namespace mozavin::panel {

// Every byte has a character; the five bytes the code page leaves unused map
// to the C1 control of the same number, as Windows does.
std::u16string FromWindows1252(std::string_view text);

// Characters the code page lacks become '?'.
std::string ToWindows1252(std::u16string_view text);

}  // namespace mozavin::panel
