// SPDX-License-Identifier: MIT
// The handle library's platform on the system it is built for: that
// system's HID services, fresh for each session, and its listing of the
// adapters (hidraw nodes from sysfs on Linux, the HID interface list on
// Windows), which i2c-usb list shows too.
#include <memory>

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

class SystemHandlePlatform final : public HandlePlatform {
public:
    std::unique_ptr<HidServices> MakeHidServices() override { return std::make_unique<SystemHidServices>(); }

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
