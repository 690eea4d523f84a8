// SPDX-License-Identifier: MIT
// What a caller can choose through the environment. Everything is off or at
// its usual value unless a variable asks otherwise; the library reads them
// again at each discovery, so a program may set them before it opens.
//
//   MOZAVIN_I2C_USB_TIMEOUT_MS  the longest wait for one answer of the
//                               adapter (default 1000; 0 waits forever)
//   MOZAVIN_I2C_USB_DEVICE      only the adapter with this node or path,
//                               serial number or USB path is found
//   MOZAVIN_I2C_USB_TRACE       1: a line per exchange and discovery step on
//                               standard error; any other value: appended
//                               to that file
//   MOZAVIN_I2C_USB_CAPTURE     a file a line per I2C message is appended to
//                               (library/capture.h)
//   MOZAVIN_I2C_USB_MESSAGES    dialog (default), stderr or none: where the
//                               user messages go (read at each message)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mozavin {

inline constexpr std::uint32_t DefaultTimeoutMs = 1000;

struct LibraryOptions {
    std::uint32_t timeoutMs = DefaultTimeoutMs;
    std::optional<std::string> device;
    std::optional<std::string> trace;
    std::optional<std::string> capture;
    // The time-out setting as it was written, when it is not a whole number
    // of milliseconds and the default applies instead.
    std::optional<std::string> refusedTimeout;
};

enum class MessageRoute { Dialog, StandardError, None };

using EnvironmentReader = const char* (*)(const char* name);

LibraryOptions ReadOptions(EnvironmentReader read);
// What the user is told of a refused time-out setting, in the same words by
// the library's trace and by the tools.
std::string TimeoutRefusal(const std::string& setting);
MessageRoute ReadMessageRoute(EnvironmentReader read);
// The options a process gets from its own environment.
LibraryOptions EnvironmentOptions();

}  // namespace mozavin
