// SPDX-License-Identifier: MIT
// What each platform gives the library frame, and the frame's one instance.
#pragma once

#include "hid/hid_services.h"
#include "library/I2C_Unit.h"
#include "library/failure.h"
#include "library/user_messages.h"

namespace mozavin {

// Defined once per platform (library/linux, library/windows), and by the
// tests' simulated platform.
HidServices& PlatformHidServices();
// The platform's own boxes; the frame routes messages to them or elsewhere.
UserMessages& PlatformUserMessages();
// Hands the cause of a failed call to the caller as the system's error code.
void SetCallerError(const FailureReport& failure);

// The one AdapterState of the process and the unit working on it, defined
// with the exports (library/exports.cpp). The platform's load hook calls
// its StartUp before any export can run.
I2C_Unit& LibraryUnit();

}  // namespace mozavin
