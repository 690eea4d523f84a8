// Departures from a DLL's expected arguments, recorded by a stand-in.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace mozavin::standin {

// Collects formatted complaints, one per line, until a caller takes them. Add appends to the text
// and raises the count; Take hands both over and resets them, so each complaint is reported by one
// Take.
class Violations {
public:
    [[gnu::format(printf, 2, 3)]] void Add(const char* format, ...) {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        // A longer message is cut to 511 characters, but still counts.
        std::vsnprintf(line, sizeof(line), format, arguments);
        va_end(arguments);
        text_ += line;
        text_ += '\n';
        ++count_;
    }

    // With room of 0 or less, text is not touched. Text that does not fit is dropped, while the
    // count returned stays complete.
    int Take(char* text, int room) {
        if (room > 0) {
            const std::size_t length = std::min(text_.size(), static_cast<std::size_t>(room - 1));
            std::memcpy(text, text_.data(), length);
            text[length] = '\0';
        }
        const int count = count_;
        text_.clear();
        count_ = 0;
        return count;
    }

private:
    std::string text_;
    int count_ = 0;
};

// The interface class of HID devices, {4D1E55B2-F16F-11CF-88CB-001111000030}.
inline constexpr GUID HidClassGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

inline bool SameGuid(const GUID* a, const GUID& b) { return a != nullptr && std::memcmp(a, &b, sizeof(GUID)) == 0; }

}  // namespace mozavin::standin
