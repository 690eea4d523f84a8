// SPDX-License-Identifier: MIT
#include "library/simulated_listing.h"

#include "hid/simulated/simulated_hid_services.h"
#include "library/options.h"

namespace mozavin {

std::optional<std::vector<AdapterInfo>> SimulatedListing() {
    const auto device = EnvironmentOptions().device;
    if (!simulated::AsksForSimulated(device)) return std::nullopt;
    // Named by its setting, as discovery names it.
    AdapterInfo adapter;
    adapter.node = *device;
    adapter.usbPath = "simulated";
    adapter.product = "simulated adapter";
    adapter.route = "the library's built-in simulation";
    adapter.accessible = true;
    return std::vector<AdapterInfo>{adapter};
}

}  // namespace mozavin
