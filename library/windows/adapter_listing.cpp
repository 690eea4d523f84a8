// SPDX-License-Identifier: MIT
// Windows: the adapters from the system's HID interface list, read through
// the library's own binding of HID.dll and SetupApi.dll, in the order its
// discovery walks them.
#include <utility>

#include "hid/windows/windows_hid_services.h"
#include "library/adapter_listing.h"
#include "library/report_format.h"
#include "library/simulated_listing.h"

namespace mozavin {

namespace {

// The adapter at path, or nothing when it is another device. The library
// opens it for reading and writing and passes over it when that fails; such
// an adapter is still identified through a handle without access, as the
// system allows for its attributes and strings.
std::optional<AdapterInfo> ReadAdapter(WindowsHidServices& hid, const std::string& path) {
    std::uint32_t error = 0;
    DeviceHandle device = hid.OpenDevice(path, error);
    const bool accessible = device != InvalidDeviceHandle;
    if (!accessible) device = hid.OpenWithoutAccess(path);
    if (device == InvalidDeviceHandle) return std::nullopt;
    HidAttributes attributes;
    std::optional<AdapterInfo> adapter;
    if (hid.GetAttributes(device, attributes) && attributes.VendorID == AdapterVendorId &&
        attributes.ProductID == AdapterProductId) {
        adapter = AdapterInfo{};
        adapter->node = path;
        adapter->accessible = accessible;
        HidDeviceNames names;
        if (hid.GetDeviceNames(device, names)) adapter->serial = names.serialNumber;
        hid.GetProductStrings(device, adapter->manufacturer, adapter->product);
    }
    hid.CloseDevice(device);
    return adapter;
}

}  // namespace

std::optional<std::vector<AdapterInfo>> ListAdapters(const std::string&) {
    if (const auto simulated = SimulatedListing()) return simulated;
    WindowsHidServices hid;
    if (!hid.BindHidClass() || !hid.BindDeviceInstallation()) return std::nullopt;
    const DeviceSet set = hid.GetPresentInterfaces();
    if (set == InvalidDeviceSet) return std::nullopt;
    std::vector<AdapterInfo> adapters;
    std::string path;
    for (std::uint32_t index = 0; hid.EnumInterface(set, index); ++index) {
        if (!hid.GetInterfacePath(set, index, path) || path.empty()) continue;
        if (std::optional<AdapterInfo> adapter = ReadAdapter(hid, path)) adapters.push_back(std::move(*adapter));
    }
    hid.DestroyInterfaces(set);
    return adapters;
}

}  // namespace mozavin
