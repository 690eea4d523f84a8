// SPDX-License-Identifier: MIT
// The way to an adapter that the kernel driver holds: which adapters take
// it (a sysfs tree of the test's own), how a piece becomes one message on
// the driver's bus and its outcome an input report, and what an open says
// when the bus is missing.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hid/linux/driver_bus.h"
#include "hid/linux/hidraw_services.h"
#include "library/report_format.h"
#include "sim/simulated_device.h"

namespace mozavin::driverbus {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Follows a report on its way through the kernel driver's I2C bus instead of the hidraw node.
// BoundBus picks the bus from a sysfs-like tree, PieceOf turns an output report into a bus
// message, OutcomeOf sorts the driver's error number, and FillAnswer writes the outcome back as an
// input report. The last tests run the same way through HidrawServices, on a derived fixture that
// adds one bound adapter with its report descriptor. Directories and plain files stand in for
// sysfs and /dev, so no adapter is needed.
class DriverBusTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Process ID and test name together give each test its own tree, also when tests run in
        // parallel.
        root = fs::temp_directory_path() / ("driver-bus-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // These directories are the targets of the driver links that Device makes; the last part
        // of the target's path is the driver's name.
        fs::create_directories(root / "drivers" / "hid-generic");
        fs::create_directories(root / "drivers" / "hid-mozavin");
        fs::create_directories(root / "dev");
    }
    void TearDown() override { fs::remove_all(root); }

    // A hidraw node's HID device, bound to driver (none: unbound), with the
    // given children.
    fs::path Device(const std::string& node, const char* driver, const std::vector<std::string>& children) {
        const fs::path device = root / "class" / node / "device";
        fs::create_directories(device);
        // As in sysfs, a bound device has a link named driver, and an unbound one has no such
        // entry.
        if (driver != nullptr) fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
        for (const auto& child : children) fs::create_directory(device / child);
        return device;
    }

    fs::path root;
};

TEST_F(DriverBusTree, OnlyAnAdapterBoundToTheDriverWithABusTakesIt) {
    // The first case alone meets both conditions. The second has a bus but another driver, the
    // fourth a bus but no driver, and the third the right driver but no proper bus name: "i2c-"
    // lacks a number and "i2c-x7" has a letter where the number should start.
    struct Case {
        const char* node;
        const char* driver;
        std::vector<std::string> children;
        std::optional<std::string> bus;
    } const cases[] = {
        {"hidraw0", "hid-mozavin", {"i2c-5", "hidraw", "power"}, "i2c-5"},
        {"hidraw1", "hid-generic", {"i2c-6"}, std::nullopt},
        {"hidraw2", "hid-mozavin", {"hidraw", "i2c-", "i2c-x7"}, std::nullopt},
        {"hidraw3", nullptr, {"i2c-8"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(BoundBus(Device(c.node, c.driver, c.children).string()), c.bus);
    }
    // A path that was never created gives no bus, just like an unsuitable device, and not an
    // exception.
    EXPECT_EQ(BoundBus((root / "class" / "absent" / "device").string()), std::nullopt);
}

TEST(DriverBusPiece, OutputReportBecomesOneMessageToTheSevenBitAddress) {
    // After the leading report number come the address byte, the count and the data. 0x4E is 0x27
    // shifted left by one with the low bit clear, so it is a write. The count of 2 takes 0x12 and
    // 0x34 and leaves the final zero out as padding.
    const Bytes write = {0x00, 0x4E, 0x02, 0x12, 0x34, 0x00};
    const auto piece = PieceOf(write.data(), write.size());
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->address, 0x27);
    EXPECT_FALSE(piece->read);
    EXPECT_EQ(piece->length, 2);
    EXPECT_THAT(Bytes(piece->data, piece->data + piece->length), ElementsAreArray({0x12, 0x34}));

    // 0xA1 is 0x50 shifted left by one with the low bit set, so it is a read. Its count of 6 is
    // the number of bytes wanted, and none need follow in the report.
    const Bytes read = {0x00, 0xA1, 0x06};
    const auto readPiece = PieceOf(read.data(), read.size());
    ASSERT_TRUE(readPiece);
    EXPECT_EQ(readPiece->address, 0x50);
    EXPECT_TRUE(readPiece->read);
    EXPECT_EQ(readPiece->length, 6);

    // The report ends before its count byte.
    const Bytes tooShort = {0x00, 0xA1};
    EXPECT_FALSE(PieceOf(tooShort.data(), tooShort.size()));
    // The count claims three bytes where two follow; accepting it would read past the end of the
    // buffer.
    const Bytes dataBeyondTheReport = {0x00, 0x4E, 0x03, 0x12, 0x34};
    EXPECT_FALSE(PieceOf(dataBeyondTheReport.data(), dataBeyondTheReport.size()));
}

TEST(DriverBusPiece, DriverErrorsKeepTheCausesOfTheHidrawPath) {
    // ENODEV and ESHUTDOWN both mean that the adapter is gone. EIO, EINVAL and EOPNOTSUPP share
    // the general failure, while a missing acknowledge, a timeout and a busy bus each stay
    // distinct.
    const std::pair<int, Outcome> cases[] = {
        {0, Outcome::Answered},       {ENXIO, Outcome::NotAcknowledged}, {ETIMEDOUT, Outcome::TimedOut},
        {ENODEV, Outcome::Gone},      {ESHUTDOWN, Outcome::Gone},        {EBUSY, Outcome::Busy},
        {EIO, Outcome::Failed},       {EINVAL, Outcome::Failed},         {EOPNOTSUPP, Outcome::Failed},
    };
    for (const auto& [error, outcome] : cases) EXPECT_EQ(OutcomeOf(error), outcome) << error;
}

TEST(DriverBusPiece, AnswerIsTheInputReportTheAdapterWouldSend) {
    const Bytes readReport = {0x00, 0xA1, 0x03};
    const Piece read = *PieceOf(readReport.data(), readReport.size());
    const Bytes writeReport = {0x00, 0x4E, 0x01, 0x5A};
    const Piece write = *PieceOf(writeReport.data(), writeReport.size());
    // Passed in every case, including writes and failures, where none of these bytes may turn up
    // in the report.
    const std::uint8_t data[] = {0x11, 0x22, 0x33};
    struct Case {
        const char* name;
        Outcome outcome;
        // A reference to one of the two pieces above, which outlive the table.
        const Piece& piece;
        std::size_t length;
        // The status is at index 1 and read data start at index 3. With 8 bytes, three data bytes
        // fill indexes 3 to 5 and the rest is zero; with 5 bytes there is room for two, and the
        // third is dropped.
        Bytes report;
    } const cases[] = {
        {"read answered", Outcome::Answered, read, 8, {0, 0, 0, 0x11, 0x22, 0x33, 0, 0}},
        {"read cut by a short report", Outcome::Answered, read, 5, {0, 0, 0, 0x11, 0x22}},
        {"read not acknowledged", Outcome::NotAcknowledged, read, 8, {0, report::StatusFailed, 0, 0, 0, 0, 0, 0}},
        {"write answered", Outcome::Answered, write, 6, {0, 0, 0, 0, 0, 0}},
        {"write not acknowledged", Outcome::NotAcknowledged, write, 4, {0, report::StatusFailed, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with a value that no expected report contains, so a byte that FillAnswer leaves
        // untouched shows up in the comparison.
        Bytes report(c.length, 0xEE);
        FillAnswer(c.outcome, c.piece, data, report.data(), report.size());
        EXPECT_EQ(report, c.report) << c.name;
    }
}

// The services open a bound adapter's bus for the connection, and only
// that: inspection still opens the node.
class DriverBusServices : public DriverBusTree {
protected:
    void SetUp() override {
        // Must come first: it sets root, under which Device builds its directories.
        DriverBusTree::SetUp();
        const fs::path device = Device("hidraw3", "hid-mozavin", {"i2c-5"});
        // The 33 and 17 are the input and output report lengths that the connection test expects
        // to get back.
        const auto descriptor = sim::ReportDescriptor({33, 17});
        std::ofstream(device / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    }

    HidrawServices Services() { return HidrawServices((root / "class").string(), (root / "dev").string()); }
    // A path that no test creates, so opening the node itself fails while the adapter's bus can
    // still be found through the class tree.
    std::string Node() const { return (root / "dev" / "hidraw3").string(); }
};

TEST_F(DriverBusServices, MissingBusSaysThatI2cDevIsNotLoaded) {
    HidrawServices hid = Services();
    std::uint32_t error = 0;
    // The tree names i2c-5 as the adapter's bus, but dev has no such file, hence ENOENT.
    EXPECT_EQ(hid.OpenConnection(Node(), error), InvalidDeviceHandle);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
    EXPECT_THAT(hid.ErrorText(error), AllOf(HasSubstr((root / "dev" / "i2c-5").string()), HasSubstr("i2c-dev")));

    // Fails with the same error number as the connection did, so the hint about i2c-dev cannot
    // hang on the number alone; it must be dropped once another open fails.
    EXPECT_EQ(hid.OpenDevice(Node(), error), InvalidDeviceHandle) << "no node in this tree";
    EXPECT_EQ(hid.ErrorText(error), std::strerror(ENOENT)) << "a later failure has only its own text";
}

TEST_F(DriverBusServices, ConnectionIsTheBusWithTheReportLengthsOfTheDescriptor) {
    std::ofstream(root / "dev" / "i2c-5");  // a plain file: it opens, but takes no bus request
    HidrawServices hid = Services();
    std::uint32_t error = 0;
    const DeviceHandle handle = hid.OpenConnection(Node(), error);
    ASSERT_NE(handle, InvalidDeviceHandle);

    PreparsedData data = 0;
    // The opened file is empty, so the lengths can come just from the report_descriptor file of
    // the adapter.
    ASSERT_TRUE(hid.GetPreparsedData(handle, data));
    HidCapabilities caps;
    ASSERT_TRUE(hid.GetCaps(data, caps));
    hid.FreePreparsedData(data);
    EXPECT_EQ(caps.InputReportByteLength, 33);
    EXPECT_EQ(caps.OutputReportByteLength, 17);

    // A well-formed request to read one byte from address 0x50, so the failure comes from the file
    // refusing it and not from the report's form.
    const Bytes piece = {0x00, 0xA1, 0x01};
    EXPECT_FALSE(hid.WriteReport(handle, piece.data(), piece.size())) << "the file is no bus";
    EXPECT_EQ(hid.LastFailure(), HidFailure::Failed);
    hid.CloseDevice(handle);
}

}  // namespace
}  // namespace mozavin::driverbus
