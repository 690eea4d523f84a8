// SPDX-License-Identifier: MIT
// The adapters as the handle library lists them, for list and for saying
// which adapter is used: the tool shows the library's own listing.
#include <vector>

#include "library/handles/MOZAVIN_I2C_USB_Handles.h"
#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

namespace {

AdapterInfo FromRecord(const I2C_USBH_AdapterInfo& record) {
    AdapterInfo adapter;
    adapter.node = record.node;
    adapter.serial = record.serial;
    adapter.usbPath = record.usb_path;
    adapter.manufacturer = record.manufacturer;
    adapter.product = record.product;
    adapter.name = record.hid_name;
    adapter.route = record.route;
    adapter.accessible = record.accessible != 0;
    return adapter;
}

}  // namespace

// Asked twice: once for the count, then with room for them. An adapter
// plugged in between is left to the next listing.
std::optional<std::vector<AdapterInfo>> ListedAdapters() {
    int32_t count = 0;
    if (I2C_USBH_ListAdapters(nullptr, 0, &count) != I2C_USBH_OK) return std::nullopt;
    std::vector<I2C_USBH_AdapterInfo> records(static_cast<std::size_t>(count));
    if (I2C_USBH_ListAdapters(records.data(), count, &count) != I2C_USBH_OK) return std::nullopt;
    if (static_cast<std::size_t>(count) < records.size()) records.resize(static_cast<std::size_t>(count));
    std::vector<AdapterInfo> adapters;
    adapters.reserve(records.size());
    for (const I2C_USBH_AdapterInfo& record : records) adapters.push_back(FromRecord(record));
    return adapters;
}

}  // namespace i2c_usb_tool
