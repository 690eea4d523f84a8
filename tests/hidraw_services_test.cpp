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

#include "hid/linux/hidraw_services.h"

namespace mozavin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class HidrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("hidraw-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "class");
        fs::create_directories(root / "dev");
    }
    void TearDown() override { fs::remove_all(root); }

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
    HidrawServices hid((root / "class").string(), "/dev");
    EXPECT_THAT(EnumeratedPaths(hid), ElementsAre("/dev/hidraw2", "/dev/hidraw9", "/dev/hidraw10"));
}

TEST_F(HidrawTest, EmptyClassDirectoryIsAnEmptySet) {
    HidrawServices hid((root / "class").string(), "/dev");
    EXPECT_TRUE(EnumeratedPaths(hid).empty());
}

TEST_F(HidrawTest, MissingClassDirectoryGivesNoSet) {
    HidrawServices hid((root / "absent").string(), "/dev");
    EXPECT_EQ(hid.GetPresentInterfaces(), InvalidDeviceSet);
}

TEST_F(HidrawTest, OpenOfAMissingNodeGivesTheSystemErrorAndItsText) {
    HidrawServices hid;
    std::uint32_t error = 0;
    EXPECT_EQ(hid.OpenDevice((root / "dev" / "hidraw0").string(), error), InvalidDeviceHandle);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(hid.ErrorText(error), std::strerror(ENOENT));
}

class HidrawFifoNodeTest : public HidrawTest {
protected:
    void SetUp() override {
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
    PreparsedData data = 0;
    EXPECT_FALSE(hid.GetPreparsedData(handle, data));
    EXPECT_EQ(data, 0u);
}

TEST_F(HidrawFifoNodeTest, UnnumberedInputGetsItsIdByteBackAndShortReportsArePadded) {
    const std::uint8_t delivered[] = {0x00, 0xAB, 0xCD};  // status, unused, one data byte
    ASSERT_EQ(write(device, delivered, sizeof delivered), 3);
    std::uint8_t report[9];
    std::memset(report, 0xEE, sizeof report);

    ASSERT_TRUE(hid.ReadReport(handle, report, sizeof report));
    EXPECT_THAT(report, ElementsAre(0x00, 0x00, 0xAB, 0xCD, 0, 0, 0, 0, 0));
}

TEST_F(HidrawFifoNodeTest, WholeOutputReportIsWrittenWithItsIdByte) {
    const std::uint8_t report[] = {0x00, 0xA0, 0x02, 0x12, 0x34};
    ASSERT_TRUE(hid.WriteReport(handle, report, sizeof report));
    std::uint8_t received[8] = {};
    ASSERT_EQ(read(device, received, sizeof received), 5);
    EXPECT_EQ(std::memcmp(received, report, sizeof report), 0);
}

}  // namespace
}  // namespace mozavin
