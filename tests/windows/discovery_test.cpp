// SPDX-License-Identifier: MIT
// Discovery over Wine's own HID stack: its HID.dll and SetupApi.dll, and the
// two virtual HID devices that its services provide (vendor 0x845E). The
// library must inspect them, find no adapter, show nothing and keep no
// handle.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "box_reader.h"
#include "hid_interfaces.h"
#include "loaded_library.h"

namespace mozavin::wintest {
namespace {

struct HidDevice {
    std::string path;
    bool opened = false;
    USHORT vendorId = 0;
    USHORT productId = 0;
};

// The HID device interfaces present, read through the system's own DLLs.
std::vector<HidDevice> PresentHidDevices() {
    std::vector<HidDevice> devices;
    for (const std::string& path : PresentHidInterfaces()) {
        HidDevice device{path};
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof(attributes);
            device.opened = HidD_GetAttributes(handle, &attributes);
            device.vendorId = attributes.VendorID;
            device.productId = attributes.ProductID;
            CloseHandle(handle);
        }
        devices.push_back(device);
    }
    return devices;
}

TEST(WineHidDiscovery, InspectsWinesDevicesAndFindsNoAdapter) {
    // Wine's virtual devices appear a moment after its services start.
    std::vector<HidDevice> devices;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((devices = PresentHidDevices()).empty() && std::chrono::steady_clock::now() < deadline) Sleep(100);
    ASSERT_FALSE(devices.empty()) << "Wine lists no HID device";
    bool anyOpened = false;
    for (const HidDevice& device : devices) {
        std::printf("HID device %04x:%04x%s %s\n", device.vendorId, device.productId,
                    device.opened ? "" : " (cannot be opened)", device.path.c_str());
        EXPECT_FALSE(device.vendorId == 0x0451 && device.productId == 0x3411);
        anyOpened = anyOpened || device.opened;
    }
    EXPECT_TRUE(anyOpened) << "no HID device to inspect";

    BoxWatcher watcher;
    LoadedLibrary library;
    ASSERT_TRUE(library.Complete());
    // The first discovery may leave Wine's own DLLs with handles they keep
    // for the process; a handle the library left would show on every call.
    EXPECT_EQ(library.Present(), 0);
    const int handlesBefore = OwnHandleCount();
    EXPECT_EQ(library.Present(), 0);
    EXPECT_EQ(OwnHandleCount(), handlesBefore) << "the discovery left a handle open";
    EXPECT_EQ(library.Open(), 0);
    EXPECT_EQ(library.Opened(), 0);
    EXPECT_EQ(OwnHandleCount(), handlesBefore) << "the open left a handle open";
    EXPECT_TRUE(watcher.Take().empty()) << "a box was shown";
}

}  // namespace
}  // namespace mozavin::wintest
