// SPDX-License-Identifier: MIT
// The hidraw layer on what this machine can give it without a HID device:
// a class directory of its own, missing nodes, and a FIFO standing in for a
// node whose descriptor cannot be read.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "hid/linux/hidraw_services.h"

namespace mozavin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Each test works in a directory tree of its own under the system's temporary directory, so
// nothing depends on the HID devices of the machine. The process id and the test's name keep the
// trees of tests run side by side in separate processes apart.
class HidrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("hidraw-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "class");
        fs::create_directories(root / "dev");
    }
    void TearDown() override { fs::remove_all(root); }

    // Asks for index 0, 1, 2 and so on until EnumInterface refuses one, and gives the set back
    // before returning. The set itself must be valid, so an empty result means a set without
    // nodes, not a failed listing.
    std::vector<std::string> EnumeratedPaths(HidrawServices& hid) {
        std::vector<std::string> paths;
        const DeviceSet set = hid.GetPresentInterfaces();
        EXPECT_NE(set, InvalidDeviceSet);
        for (std::uint32_t i = 0; hid.EnumInterface(set, i); ++i) {
            std::string path;
            EXPECT_TRUE(hid.GetInterfacePath(set, i, path));
            paths.push_back(path);
        }
        hid.DestroyInterfaces(set);
        return paths;
    }

    fs::path root;
};

TEST_F(HidrawTest, EnumeratesNodesInAscendingNumberNotAsText) {
    for (const char* name : {"hidraw10", "hidraw9", "hidraw2", "hidraw", "hidrawx", "hidraw3a", "event0"}) {
        fs::create_directory(root / "class" / name);
    }
    HidrawServices hid((root / "class").string(), "/dev", (root / "hid").string());
    EXPECT_THAT(EnumeratedPaths(hid), ElementsAre("/dev/hidraw2", "/dev/hidraw9", "/dev/hidraw10"));
}

TEST_F(HidrawTest, EmptyClassDirectoryIsAnEmptySet) {
    HidrawServices hid((root / "class").string(), "/dev", (root / "hid").string());
    EXPECT_TRUE(EnumeratedPaths(hid).empty());
}

TEST_F(HidrawTest, MissingClassDirectoryGivesNoSet) {
    HidrawServices hid((root / "absent").string(), "/dev", (root / "hid").string());
    EXPECT_EQ(hid.GetPresentInterfaces(), InvalidDeviceSet);
}

// Each node's ids come from its HID device's uevent, so that discovery need
// not open it; a node whose uevent is missing or unreadable must be opened.
TEST_F(HidrawTest, ListsEachNodesIdsFromItsDevicesUevent) {
    struct Case {
        const char* node;
        std::optional<std::string> uevent;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
    } const cases[] = {
        {"hidraw0", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C31C\nHID_NAME=Keyboard\n", {{0x046D, 0xC31C}}},
        {"hidraw1", "HID_ID=0003:00000451:00003411\n", {{0x0451, 0x3411}}},
        {"hidraw2", std::nullopt, std::nullopt},
        {"hidraw3", "HID_NAME=no ids\n", std::nullopt},
        {"hidraw4", "HID_ID=0003:00000451\n", std::nullopt},
        {"hidraw5", "HID_ID=0003:00010451:00003411\n", std::nullopt},
        {"hidraw6", "HID_ID=0003:00000451:00003411x\n", std::nullopt},
        {"hidraw10", "HID_UNIQ=HID_ID=0003:00000451:00003411\nHID_ID=0019:00000001:00000002\n", {{0x0001, 0x0002}}},
    };
    for (const Case& c : cases) {
        fs::create_directories(root / "class" / c.node / "device");
        if (c.uevent) std::ofstream(root / "class" / c.node / "device" / "uevent") << *c.uevent;
    }
    HidrawServices hid((root / "class").string(), "/dev", (root / "hid").string());
    const DeviceSet set = hid.GetPresentInterfaces();
    ASSERT_NE(set, InvalidDeviceSet);
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        std::string path;
        ASSERT_TRUE(hid.GetInterfacePath(set, index, path));
        EXPECT_EQ(path, std::string("/dev/") + c.node);
        HidAttributes attributes{0xEEEE, 0xEEEE};
        EXPECT_EQ(hid.GetListedAttributes(set, index, attributes), c.ids.has_value());
        if (c.ids) {
            EXPECT_EQ(attributes.VendorID, c.ids->first);
            EXPECT_EQ(attributes.ProductID, c.ids->second);
        }
        ++index;
    }
    HidAttributes attributes;
    EXPECT_FALSE(hid.GetListedAttributes(set, index, attributes)) << "past the last node";
    hid.DestroyInterfaces(set);
}

TEST_F(HidrawTest, OpenOfAMissingNodeGivesTheSystemErrorAndItsText) {
    HidrawServices hid;
    std::uint32_t error = 0;
    EXPECT_EQ(hid.OpenDevice((root / "dev" / "hidraw0").string(), error), InvalidDeviceHandle);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(hid.ErrorText(error), std::strerror(ENOENT));
}

// Keeps a FIFO open twice: through the services as the node, and directly as the device. A FIFO
// has one queue for both ends, so each test sends in one direction only, or an end could read back
// its own bytes.
class HidrawFifoNodeTest : public HidrawTest {
protected:
    void SetUp() override {
        // Must come first: it makes the dev directory in which the FIFO is created.
        HidrawTest::SetUp();
        path = (root / "dev" / "hidraw0").string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::uint32_t error = 0;
        handle = hid.OpenDevice(path, error);
        ASSERT_NE(handle, InvalidDeviceHandle);
        // A second end of the same FIFO plays the device.
        device = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(device, 0);
    }
    void TearDown() override {
        close(device);
        hid.CloseDevice(handle);
        HidrawTest::TearDown();
    }

    HidrawServices hid;
    std::string path;
    DeviceHandle handle = InvalidDeviceHandle;
    int device = -1;
};

TEST_F(HidrawFifoNodeTest, NodeWithoutHidInformationCannotBeIdentifiedOrDescribed) {
    HidAttributes attributes;
    EXPECT_FALSE(hid.GetAttributes(handle, attributes));
    // Stays 0 after the failed call, so no caller is left with a value that looks like data to
    // release.
    PreparsedData data = 0;
    EXPECT_FALSE(hid.GetPreparsedData(handle, data));
    EXPECT_EQ(data, 0u);
}

TEST_F(HidrawFifoNodeTest, UnnumberedInputGetsItsIdByteBackAndShortReportsArePadded) {
    const std::uint8_t delivered[] = {0x00, 0xAB, 0xCD};  // status, unused, one data byte
    ASSERT_EQ(write(device, delivered, sizeof delivered), 3);
    // Nine bytes: the id byte 0x00, the three delivered bytes at 1 to 3, and zeros at 4 to 8. The
    // 0xEE fill shows that those zeros are really written.
    std::uint8_t report[9];
    std::memset(report, 0xEE, sizeof report);

    ASSERT_TRUE(hid.ReadReport(handle, report, sizeof report));
    EXPECT_THAT(report, ElementsAre(0x00, 0x00, 0xAB, 0xCD, 0, 0, 0, 0, 0));
}

TEST_F(HidrawFifoNodeTest, WholeOutputReportIsWrittenWithItsIdByte) {
    const std::uint8_t report[] = {0x00, 0xA0, 0x02, 0x12, 0x34};
    ASSERT_TRUE(hid.WriteReport(handle, report, sizeof report));
    // Larger than the five bytes sent, so padding would show as a longer read, and a dropped id
    // byte as a read of four.
    std::uint8_t received[8] = {};
    ASSERT_EQ(read(device, received, sizeof received), 5);
    EXPECT_EQ(std::memcmp(received, report, sizeof report), 0);
}

}  // namespace
}  // namespace mozavin
