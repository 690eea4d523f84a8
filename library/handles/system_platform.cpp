// SPDX-License-Identifier: MIT
// The handle library's platform on the system it is built for: that
// system's HID services (with the built-in simulated adapter in their place
// while the device setting asks for it), fresh for each session, and its
// listing of the adapters (hidraw nodes from sysfs on Linux, the HID
// interface list on Windows, the simulated adapter alone while it is asked
// for), which i2c-usb list shows too.
#include <memory>

#include "hid/simulated/system_or_simulated.h"
#include "library/adapter_listing.h"
#include "library/handles/handle_platform.h"

#if defined(_WIN32)
#include "hid/windows/windows_hid_services.h"
using SystemHidServices = mozavin::WindowsHidServices;
#else
#include "hid/linux/hidraw_services.h"
using SystemHidServices = mozavin::HidrawServices;
#endif

namespace mozavin::handles {
namespace {

std::optional<std::string> DeviceSetting() { return EnvironmentOptions().device; }

class SystemHandlePlatform final : public HandlePlatform {
public:
    std::unique_ptr<HidServices> MakeHidServices() override {
        return std::make_unique<simulated::SystemOrSimulated>(std::make_unique<SystemHidServices>(), DeviceSetting);
    }

    std::optional<std::vector<AdapterListing>> ListAdapters() override {
        const auto listed = mozavin::ListAdapters();
        if (!listed) return std::nullopt;
        std::vector<AdapterListing> adapters;
        for (const auto& adapter : *listed) {
            adapters.push_back({adapter.node, adapter.serial, adapter.usbPath, adapter.manufacturer, adapter.product,
                                adapter.name, adapter.route, adapter.accessible});
        }
        return adapters;
    }

    LibraryOptions StartingOptions() override { return EnvironmentOptions(); }
};

}  // namespace

HandlePlatform& ProcessHandlePlatform() {
    static SystemHandlePlatform platform;
    return platform;
}

}  // namespace mozavin::handles
