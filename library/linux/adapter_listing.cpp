// SPDX-License-Identifier: MIT
// Linux: adapters from sysfs, where every HID device is listed with its
// hidraw node or, when the kernel driver has bound it, its I2C bus instead,
// which the library then takes.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "hid/linux/driver_bus.h"
#include "hid/linux/uevent.h"
#include "library/adapter_listing.h"
#include "library/report_format.h"
#include "library/simulated_listing.h"

namespace mozavin {

namespace {

// HID_ID of the adapter on the USB bus (0003), as sysfs writes it.
std::string AdapterHidId() {
    char id[32];
    std::snprintf(id, sizeof(id), "0003:%08X:%08X", AdapterVendorId, AdapterProductId);
    return id;
}

std::vector<std::string> Entries(const std::string& directory, std::string_view prefix) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
        }
        closedir(listing);
    }
    return names;
}

std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// A KEY of a uevent file, "" when it has none.
std::string UeventValue(const std::string& uevent, std::string_view key) {
    return uevent::Value(uevent, key).value_or("");
}

// The library's order: hidraw nodes, then the kernel driver's buses, each by
// number, not as text (hidraw10 after hidraw9).
std::pair<bool, long> NodeOrder(const std::string& node) {
    const std::size_t digits = node.find_last_not_of("0123456789") + 1;
    const long number = digits < node.size() ? std::strtol(node.c_str() + digits, nullptr, 10) : LONG_MAX;
    return {node.starts_with("/dev/i2c-"), number};
}

// Asked of the file's permissions, not by opening it: a USB HID device
// opened while idle makes its opener wait for it to settle.
bool Accessible(const std::string& file) {
    return faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

// The USB device's strings, two levels above the HID device (its interface
// between); a virtual device has none.
void ReadUsbStrings(const std::string& hidDevice, AdapterInfo& adapter) {
    char resolved[PATH_MAX];
    if (realpath(hidDevice.c_str(), resolved) == nullptr) return;
    std::string usbDevice = resolved;
    for (int level = 0; level < 2; ++level) usbDevice = usbDevice.substr(0, usbDevice.rfind('/'));
    if (access((usbDevice + "/idVendor").c_str(), F_OK) != 0) return;
    adapter.manufacturer = FirstLine(usbDevice + "/manufacturer");
    adapter.product = FirstLine(usbDevice + "/product");
}

AdapterInfo ReadAdapter(const std::string& root, const std::string& hidDevice) {
    AdapterInfo adapter;
    const std::string uevent = hidDevice + "/uevent";
    adapter.name = UeventValue(uevent, "HID_NAME");
    adapter.usbPath = UeventValue(uevent, "HID_PHYS");
    adapter.serial = UeventValue(uevent, "HID_UNIQ");
    ReadUsbStrings(hidDevice, adapter);
    const std::vector<std::string> nodes = Entries(hidDevice + "/hidraw", "hidraw");
    if (!nodes.empty()) {
        adapter.node = "/dev/" + nodes.front();
        adapter.accessible = Accessible(root + adapter.node);
    }
    adapter.route = "hidraw";
    // The driver gives the adapter no hidraw node: the library opens its bus.
    // Without i2c-dev the bus has no file; the library still finds the
    // adapter and its open says what is missing.
    if (const auto bus = driverbus::BoundBus(hidDevice)) {
        const std::string busNode = "/dev/" + *bus;
        const bool present = access((root + busNode).c_str(), F_OK) == 0;
        adapter.route = busNode + (present ? " (kernel driver" : " (kernel driver; i2c-dev is not loaded");
        if (nodes.empty()) {
            adapter.node = busNode;
            adapter.accessible = !present || Accessible(root + busNode);
            adapter.route += "; no hidraw node: programs that use hidraw, Wine programs among them, see no adapter";
        }
        adapter.route += ")";
    }
    return adapter;
}

}  // namespace

std::optional<std::vector<AdapterInfo>> ListAdapters(const std::string& root) {
    if (const auto simulated = SimulatedListing(); simulated && root.empty()) return simulated;
    const std::string devices = root + "/sys/bus/hid/devices";
    const std::string adapterId = AdapterHidId();
    std::vector<AdapterInfo> adapters;
    std::vector<std::string> names = Entries(devices, "");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string hidDevice = devices + "/" + name;
        if (UeventValue(hidDevice + "/uevent", "HID_ID") != adapterId) continue;
        adapters.push_back(ReadAdapter(root, hidDevice));
    }
    std::stable_sort(adapters.begin(), adapters.end(), [](const AdapterInfo& a, const AdapterInfo& b) {
        return NodeOrder(a.node) < NodeOrder(b.node);
    });
    return adapters;
}

}  // namespace mozavin
