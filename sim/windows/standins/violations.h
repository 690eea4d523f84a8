// SPDX-License-Identifier: MIT
// Departures from a DLL's expected arguments, recorded by a stand-in.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace mozavin::standin {

// A program that a test starts, rather than one that loads the stand-ins
// itself and drives them through standin_control.h, finds its interfaces in
// this variable: device paths separated by ';', or "-" for none.
inline constexpr const char* InterfacesVariable = "STANDIN_INTERFACES";

// The strings of every device for such a program, "SERIAL|MANUFACTURER|PRODUCT";
// an empty part, or no variable, is a string the devices do not have.
inline constexpr const wchar_t* StringsVariable = L"STANDIN_STRINGS";

inline bool StartedByTest() { return GetEnvironmentVariableA(InterfacesVariable, nullptr, 0) > 0; }

class Violations {
public:
    // Such a program cannot take the departures: they go to its standard
    // error when the stand-in is unloaded, for the test to find.
    ~Violations() {
        if (text_.empty() || !StartedByTest()) return;
        std::string report;
        for (std::size_t start = 0; start < text_.size();) {
            const std::size_t end = text_.find('\n', start);
            report += "stand-in violation: " + text_.substr(start, end - start) + "\n";
            start = end + 1;
        }
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written,
                  nullptr);
    }

    [[gnu::format(printf, 2, 3)]] void Add(const char* format, ...) {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof(line), format, arguments);
        va_end(arguments);
        text_ += line;
        text_ += '\n';
        ++count_;
    }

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
