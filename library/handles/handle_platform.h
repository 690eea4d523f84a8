// SPDX-License-Identifier: MIT
// The platform of the process's handle registry, defined once per system
// (library/handles/linux, library/handles/windows) and by the tests'
// simulated one.
#pragma once

#include "library/handles/handle_registry.h"

namespace mozavin::handles {

HandlePlatform& ProcessHandlePlatform();

}  // namespace mozavin::handles
