// SPDX-License-Identifier: MIT
// The built-in simulated adapter as the adapter listing shows it: while the
// device setting asks for it, the listing holds it alone, as discovery then
// finds it alone (hid/simulated).
#pragma once

#include <optional>
#include <vector>

#include "library/adapter_listing.h"

namespace mozavin {

// The listing while the setting asks for the simulated adapter; nothing
// otherwise, when the system's own listing stands.
std::optional<std::vector<AdapterInfo>> SimulatedListing();

}  // namespace mozavin
