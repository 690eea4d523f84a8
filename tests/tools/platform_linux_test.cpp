// SPDX-License-Identifier: MIT
// The adapters i2c-usb lists, read from a made-up sysfs and /dev: which HID
// devices are adapters, in what order, and what each shows.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {
namespace {

namespace fs = std::filesystem;

class SystemTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/i2c-usb-sysfs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "sys/bus/hid/devices");
        fs::create_directories(root_ / "dev");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A HID device at PLACE under /sys/devices, listed on the HID bus, with a
    // hidraw node (and its /dev file when it can be opened).
    fs::path AddHidDevice(const std::string& place, const std::string& name, const std::string& id,
                          const std::string& uevent, const std::string& node, bool nodeExists = true) {
        const fs::path device = root_ / "sys/devices" / place / name;
        Write(device / "uevent", "DRIVER=hid-generic\nHID_ID=" + id + "\n" + uevent);
        if (!node.empty()) {
            fs::create_directories(device / "hidraw" / node);
            if (nodeExists) Write(root_ / "dev" / node, "");
        }
        fs::create_directory_symlink(device, root_ / "sys/bus/hid/devices" / name);
        return device;
    }

    // The HID device's driver link, as sysfs makes it on binding.
    void BindDriver(const fs::path& device, const std::string& driver) {
        fs::create_directories(root_ / "sys/bus/hid/drivers" / driver);
        fs::create_directory_symlink(root_ / "sys/bus/hid/drivers" / driver, device / "driver");
    }

    fs::path root_;
};

// Only the kernel driver's own binding sends the library to the bus: an
// I2C bus under a device that another driver holds is not its way.
TEST_F(SystemTree, EachAdapterShowsTheWayTheLibraryReachesIt) {
    struct Case {
        const char* driver;
        bool bus;
        bool busFile;
        const char* route;
    } const cases[] = {
        {"hid-mozavin", true, true, "/dev/i2c-4 (kernel driver)"},
        {"hid-mozavin", true, false, "/dev/i2c-4 (kernel driver; i2c-dev is not loaded)"},
        {"hid-mozavin", false, false, "hidraw"},
        {"hid-generic", true, true, "hidraw"},
        {nullptr, false, false, "hidraw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        fs::remove_all(root_);
        SetUp();
        const fs::path device = AddHidDevice("virtual/misc/uhid", "0003:0451:3411.0001", "0003:00000451:00003411",
                                             "HID_PHYS=p1\n", "hidraw0");
        if (c.driver != nullptr) BindDriver(device, c.driver);
        if (c.bus) fs::create_directories(device / "i2c-4");
        if (c.busFile) Write(root_ / "dev/i2c-4", "");
        const auto adapters = ListAdapters(root_.string());
        ASSERT_TRUE(adapters.has_value());
        ASSERT_EQ(adapters->size(), 1u);
        EXPECT_EQ(adapters->front().route, c.route);
    }
}

TEST_F(SystemTree, ListsTheAdaptersInNodeOrderWithWhatTheSystemGives) {
    // A USB adapter with the strings of its USB device, two levels up.
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    Write(root_ / "sys/devices" / usb / "idVendor", "0451\n");
    Write(root_ / "sys/devices" / usb / "manufacturer", "Acme\n");
    Write(root_ / "sys/devices" / usb / "product", "I2C bridge\n");
    AddHidDevice(usb + "/1-2:1.0", "0003:0451:3411.0004", "0003:00000451:00003411",
                 "HID_NAME=Acme I2C bridge\nHID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=A1B2\n", "hidraw10", false);
    // A simulated one, bound by the kernel driver too.
    const fs::path simulated = AddHidDevice("virtual/misc/uhid", "0003:0451:3411.0005", "0003:00000451:00003411",
                                            "HID_NAME=Simulated I2C adapter 0451:3411\nHID_PHYS=i2c-usb-sim/0\n"
                                            "HID_UNIQ=S0\n",
                                            "hidraw9");
    fs::create_directories(simulated / "i2c-3");
    BindDriver(simulated, "hid-mozavin");
    Write(root_ / "dev/i2c-3", "");
    // Not adapters.
    AddHidDevice("virtual/misc/uhid", "0003:046D:C52B.0006", "0003:0000046D:0000C52B", "HID_NAME=Mouse\n", "hidraw2");
    AddHidDevice("virtual/misc/uhid", "0005:0451:3411.0007", "0005:00000451:00003411", "HID_NAME=Bluetooth\n",
                 "hidraw11");

    const auto adapters = ListAdapters(root_.string());
    ASSERT_TRUE(adapters.has_value());
    ASSERT_EQ(adapters->size(), 2u);
    // hidraw9 before hidraw10: by number, not as text.
    const AdapterInfo& first = (*adapters)[0];
    EXPECT_EQ(first.node, "/dev/hidraw9");
    EXPECT_EQ(first.serial, "S0");
    EXPECT_EQ(first.usbPath, "i2c-usb-sim/0");
    EXPECT_EQ(first.name, "Simulated I2C adapter 0451:3411");
    EXPECT_EQ(first.manufacturer, "");
    EXPECT_EQ(first.route, "/dev/i2c-3 (kernel driver)");
    EXPECT_TRUE(first.accessible);
    const AdapterInfo& second = (*adapters)[1];
    EXPECT_EQ(second.node, "/dev/hidraw10");
    EXPECT_EQ(second.serial, "A1B2");
    EXPECT_EQ(second.usbPath, "usb-0000:00:14.0-2/input0");
    EXPECT_EQ(second.manufacturer, "Acme");
    EXPECT_EQ(second.product, "I2C bridge");
    EXPECT_EQ(second.route, "hidraw");
    EXPECT_FALSE(second.accessible) << "its node cannot be opened";
}

// The kernel driver gives its adapter no hidraw node: the library opens the
// bus, after every node, and the list says what hidraw programs see.
TEST_F(SystemTree, AnAdapterWithoutAHidrawNodeComesLast) {
    const fs::path bound = AddHidDevice("virtual/misc/uhid", "0003:0451:3411.0001", "0003:00000451:00003411",
                                        "HID_PHYS=p1\n", "");
    fs::create_directories(bound / "i2c-12");
    BindDriver(bound, "hid-mozavin");
    AddHidDevice("virtual/misc/uhid", "0003:0451:3411.0002", "0003:00000451:00003411", "HID_PHYS=p2\n", "hidraw0");
    const auto adapters = ListAdapters(root_.string());
    ASSERT_TRUE(adapters.has_value());
    ASSERT_EQ(adapters->size(), 2u);
    EXPECT_EQ((*adapters)[0].node, "/dev/hidraw0");
    EXPECT_EQ((*adapters)[1].node, "/dev/i2c-12");
    EXPECT_EQ((*adapters)[1].route,
              "/dev/i2c-12 (kernel driver; i2c-dev is not loaded; no hidraw node: programs that use hidraw, "
              "Wine programs among them, see no adapter)");
    EXPECT_TRUE((*adapters)[1].accessible) << "the library's open names the missing module";
    Write(root_ / "dev/i2c-12", "");
    const auto withBus = ListAdapters(root_.string());
    ASSERT_TRUE(withBus.has_value());
    EXPECT_EQ((*withBus)[1].route,
              "/dev/i2c-12 (kernel driver; no hidraw node: programs that use hidraw, Wine programs among them, "
              "see no adapter)");
    EXPECT_TRUE((*withBus)[1].accessible);
}

TEST_F(SystemTree, NoHidBusListsNothing) {
    fs::remove_all(root_ / "sys");
    const auto adapters = ListAdapters(root_.string());
    ASSERT_TRUE(adapters.has_value());
    EXPECT_TRUE(adapters->empty());
}

}  // namespace
}  // namespace i2c_usb_tool
