// SPDX-License-Identifier: MIT
// The library on Linux: hidraw for the HID services (or the built-in
// simulated adapter, while the device setting asks for it), the desktop's
// dialogs or standard error for the user messages, start-up when the shared
// object is loaded.
#include <cerrno>

#include "hid/linux/hidraw_services.h"
#include "hid/simulated/system_or_simulated.h"
#include "library/linux/desktop_messages.h"
#include "library/linux/errno_codes.h"
#include "library/options.h"
#include "library/platform.h"

namespace mozavin {

HidServices& PlatformHidServices() {
    static HidrawServices hidraw;
    static simulated::SystemOrSimulated services(hidraw, [] { return EnvironmentOptions().device; });
    return services;
}

UserMessages& PlatformUserMessages() {
    static DesktopMessages messages;
    return messages;
}

void SetCallerError(const FailureReport& failure) { errno = ErrnoFor(failure); }

namespace {
// Runs when the library is loaded, before the host's main and before any
// export can be called.
[[gnu::constructor]] void StartUpAtLoad() { LibraryUnit().StartUp(); }
}  // namespace

}  // namespace mozavin
