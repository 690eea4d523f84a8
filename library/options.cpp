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
    return std::string(value);
}

// Decimal milliseconds; anything else keeps the default.
std::uint32_t Timeout(const std::optional<std::string>& text) {
    if (!text) return DefaultTimeoutMs;
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [last, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc{} || last != end) return DefaultTimeoutMs;
    return value;
}

}  // namespace

LibraryOptions ReadOptions(EnvironmentReader read) {
    LibraryOptions options;
    options.timeoutMs = Timeout(Setting(read, "MOZAVIN_I2C_USB_TIMEOUT_MS"));
    options.device = Setting(read, "MOZAVIN_I2C_USB_DEVICE");
    options.trace = Setting(read, "MOZAVIN_I2C_USB_TRACE");
    return options;
}

MessageRoute ReadMessageRoute(EnvironmentReader read) {
    const auto route = Setting(read, "MOZAVIN_I2C_USB_MESSAGES");
    if (route == "stderr") return MessageRoute::StandardError;
    if (route == "none") return MessageRoute::None;
    return MessageRoute::Dialog;
}

LibraryOptions EnvironmentOptions() {
    return ReadOptions([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace mozavin
