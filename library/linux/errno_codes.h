// SPDX-License-Identifier: MIT
// The errno a failed call leaves for its caller on Linux.
#pragma once

#include "library/failure.h"

namespace mozavin {

int ErrnoFor(const FailureReport& failure);

}  // namespace mozavin
