// SPDX-License-Identifier: MIT
#include "library/options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace mozavin {

namespace {

// Empty counts as unset, so `VAR= program` turns a setting off.
std::optional<std::string> Setting(EnvironmentReader read, const char* name) {
    const char* value = read(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    // Copied, because a later change to the environment may overwrite the storage getenv points
    // into.
    return std::string(value);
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

LibraryOptions ReadOptions(EnvironmentReader read) {
    LibraryOptions options;
    if (const auto timeout = Setting(read, TimeoutVariable)) {
        if (const auto milliseconds = Milliseconds(*timeout)) {
            options.timeoutMs = *milliseconds;
        } else {
            // timeoutMs keeps its default here; the raw text is kept so that TimeoutRefusal can
            // quote it.
            options.refusedTimeout = timeout;
        }
    }
    options.device = Setting(read, "MOZAVIN_I2C_USB_DEVICE");
    options.trace = Setting(read, "MOZAVIN_I2C_USB_TRACE");
    return options;
}

std::string TimeoutRefusal(const std::string& setting) {
    return std::string(TimeoutVariable) + "=\"" + setting + "\" is not a whole number of milliseconds; the default " +
           std::to_string(DefaultTimeoutMs) + " ms applies";
}

MessageRoute ReadMessageRoute(EnvironmentReader read) {
    const auto route = Setting(read, "MOZAVIN_I2C_USB_MESSAGES");
    // An empty optional equals no string, so an unset variable falls through to Dialog, as does
    // any unknown or differently cased word such as "STDERR".
    if (route == "stderr") return MessageRoute::StandardError;
    if (route == "none") return MessageRoute::None;
    return MessageRoute::Dialog;
}

LibraryOptions EnvironmentOptions() {
    // Without captures the lambda converts to the plain function pointer that EnvironmentReader
    // is.
    return ReadOptions([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace mozavin
