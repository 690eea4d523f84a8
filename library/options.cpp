// SPDX-License-Identifier: MIT
#include "library/options.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mozavin {

namespace {

// A variable's value, or nothing where it is not set.
using VariableReader = std::function<std::optional<std::string>(const char* name)>;

// Empty counts as unset, so `VAR= program` turns a setting off.
std::optional<std::string> Setting(const VariableReader& read, const char* name) {
    std::optional<std::string> value = read(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

VariableReader Through(EnvironmentReader read) {
    return [read](const char* name) -> std::optional<std::string> {
        const char* value = read(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

constexpr const char* TimeoutVariable = "MOZAVIN_I2C_USB_TIMEOUT_MS";

// Decimal milliseconds that fit 32 bits, with nothing before or after.
std::optional<std::uint32_t> Milliseconds(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no leading space and takes no sign, so " 5" and "+5" fail. "250ms" parses
    // as 250 but stops at the m, short of end, and 4294967296 is out of range; both are refused
    // too.
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || last != end) return std::nullopt;
    return value;
}

}  // namespace

namespace {

LibraryOptions ReadVariables(const VariableReader& read) {
    LibraryOptions options;
    if (const auto timeout = Setting(read, TimeoutVariable)) {
        if (const auto milliseconds = Milliseconds(*timeout)) {
            options.timeoutMs = *milliseconds;
        } else {
            options.refusedTimeout = timeout;
        }
    }
    options.device = Setting(read, "MOZAVIN_I2C_USB_DEVICE");
    options.trace = Setting(read, "MOZAVIN_I2C_USB_TRACE");
    options.capture = Setting(read, "MOZAVIN_I2C_USB_CAPTURE");
    return options;
}

}  // namespace

LibraryOptions ReadOptions(EnvironmentReader read) { return ReadVariables(Through(read)); }

std::string TimeoutRefusal(const std::string& setting) {
    return std::string(TimeoutVariable) + "=\"" + setting + "\" is not a whole number of milliseconds; the default " +
           std::to_string(DefaultTimeoutMs) + " ms applies";
}

MessageRoute ReadMessageRoute(EnvironmentReader read) {
    const auto route = Setting(Through(read), "MOZAVIN_I2C_USB_MESSAGES");
    if (route == "stderr") return MessageRoute::StandardError;
    if (route == "none") return MessageRoute::None;
    return MessageRoute::Dialog;
}

namespace {

#ifdef _WIN32
// The process's own environment, as the system keeps it: a C runtime's copy
// (msvcrt's getenv) misses what a program of another runtime (UCRT, .NET,
// Delphi, Free Pascal) set after it started. The value is converted to the
// system's code page, which the interface paths compared with it use.
std::optional<std::string> SystemVariable(const char* name) {
    const std::wstring wide(name, name + std::strlen(name));
    std::vector<wchar_t> value(64);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) break;
        value.resize(length);
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, value.data(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, value.data(), -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();
    return converted;
}
#else
std::optional<std::string> SystemVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}
#endif

}  // namespace

LibraryOptions EnvironmentOptions() { return ReadVariables(SystemVariable); }

}  // namespace mozavin
