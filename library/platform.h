// What each platform gives the library frame, and the frame's one instance.
#pragma once

#include "hid/hid_services.h"
#include "library/I2C_Unit.h"
#include "library/user_messages.h"

namespace mozavin {

// Defined once per platform (library/linux, library/windows).
HidServices& PlatformHidServices();
UserMessages& PlatformUserMessages();

// The one AdapterState of the process and the unit working on it. The
// platform's load hook calls its StartUp before any export can run.
I2C_Unit& LibraryUnit();

}  // namespace mozavin
