// SPDX-License-Identifier: MIT
// The way to an adapter that the kernel driver holds: which adapters take
// it and how discovery finds them without a hidraw node (a sysfs tree of
// the test's own), how a turn's pieces become the messages of one I2C_RDWR
// call and its outcome input reports, and what an open says when the bus
// is missing.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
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

// Builds a throwaway directory tree that imitates the parts of sysfs and /dev the code under test
// looks at. Each test starts with the driver directories and an empty dev, then adds its own
// devices; the services and BoundBus get paths into this tree, so no test depends on the adapters
// of the machine it runs on.
class DriverBusTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the trees apart when tests run in parallel
        // processes; with a shared name, one test's TearDown would delete another's files.
        root = fs::temp_directory_path() / ("driver-bus-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "drivers" / "hid-generic");
        fs::create_directories(root / "drivers" / "hid-mozavin");
        fs::create_directories(root / "dev");
    }
    // remove_all deletes a symlink itself and not what it points to, so the driver links do no
    // harm here.
    void TearDown() override { fs::remove_all(root); }

    // A hidraw node's HID device, bound to driver (none: unbound), with the
    // given children.
    fs::path Device(const std::string& node, const char* driver, const std::vector<std::string>& children) {
        const fs::path device = root / "class" / node / "device";
        fs::create_directories(device);
        // As in sysfs, the driver is known by where the link named driver points. SetUp makes only
        // hid-generic and hid-mozavin, so any other name would leave a dangling link.
        if (driver != nullptr) fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
        for (const auto& child : children) fs::create_directory(device / child);
        return device;
    }

    fs::path root;
};

TEST_F(DriverBusTree, OnlyAnAdapterBoundToTheDriverWithABusTakesIt) {
    // Each row after the first breaks one condition: hidraw1 has a bus but another driver, hidraw2
    // has the driver but no child whose name is i2c- and a number, and hidraw3 has a bus but no
    // driver link.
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
        // The result is the child's bare name, such as i2c-5, not a path.
        EXPECT_EQ(BoundBus(Device(c.node, c.driver, c.children).string()), c.bus);
    }
    // A device directory that does not exist gives the same empty result as an unbound one, not an
    // exception.
    EXPECT_EQ(BoundBus((root / "class" / "absent" / "device").string()), std::nullopt);
}

TEST(DriverBusPiece, OutputReportBecomesOneMessageToTheSevenBitAddress) {
    // Byte 1 is the address shifted left with the direction in bit 0: 0x4E is 0x27 and a write.
    // Byte 2 counts the data, so 0x12 and 0x34 belong to the piece and the last 0x00 is padding.
    const Bytes write = {0x00, 0x4E, 0x02, 0x12, 0x34, 0x00};
    const auto piece = PieceOf(write.data(), write.size());
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->address, 0x27);
    EXPECT_FALSE(piece->read);
    EXPECT_EQ(piece->length, 2);
    EXPECT_THAT(Bytes(piece->data, piece->data + piece->length), ElementsAreArray({0x12, 0x34}));

    // 0xA1 is 0x50 with the read bit set. For a read, the length is the number of bytes wanted, so
    // a report that ends right after it is complete.
    const Bytes read = {0x00, 0xA1, 0x06};
    const auto readPiece = PieceOf(read.data(), read.size());
    ASSERT_TRUE(readPiece);
    EXPECT_EQ(readPiece->address, 0x50);
    EXPECT_TRUE(readPiece->read);
    EXPECT_EQ(readPiece->length, 6);

    // The report ends before its length byte, so there is nothing to build a message from.
    const Bytes tooShort = {0x00, 0xA1};
    EXPECT_FALSE(PieceOf(tooShort.data(), tooShort.size()));
    // A write of 3 bytes needs 3 + 3 = 6 bytes of report, and only 5 are here. Accepting it would
    // send a byte from beyond the buffer.
    const Bytes dataBeyondTheReport = {0x00, 0x4E, 0x03, 0x12, 0x34};
    EXPECT_FALSE(PieceOf(dataBeyondTheReport.data(), dataBeyondTheReport.size()));
}

TEST(DriverBusPiece, OnlyI2cAndANumberIsABusName) {
    for (const char* name : {"i2c-0", "i2c-17"}) EXPECT_TRUE(IsBusName(name)) << name;
    // The number must run to the end of the name: i2c-1a begins like a bus name and is still
    // refused.
    for (const char* name : {"i2c-", "i2c-x", "i2c-1a", "hidraw3", "i2c"}) EXPECT_FALSE(IsBusName(name)) << name;
}

TEST(DriverBusPiece, DriverErrorsKeepTheCausesOfTheHidrawPath) {
    // ENXIO alone counts as the chip's refusal. Errors without a cause of their own, such as EIO
    // and EINVAL, come out as Failed.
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
    const std::uint8_t data[] = {0x11, 0x22, 0x33};
    // The answer is three leading bytes, with the status in the second, and then the data. A
    // 5-byte report therefore has room for only 2 of the 3 bytes read. A refused read carries no
    // data, and a write's answer has none either, although data is passed in for every row.
    struct Case {
        const char* name;
        Outcome outcome;
        const Piece& piece;
        std::size_t length;
        Bytes report;
    } const cases[] = {
        {"read answered", Outcome::Answered, read, 8, {0, 0, 0, 0x11, 0x22, 0x33, 0, 0}},
        {"read cut by a short report", Outcome::Answered, read, 5, {0, 0, 0, 0x11, 0x22}},
        {"read not acknowledged", Outcome::NotAcknowledged, read, 8, {0, report::StatusFailed, 0, 0, 0, 0, 0, 0}},
        {"write answered", Outcome::Answered, write, 6, {0, 0, 0, 0, 0, 0}},
        {"write not acknowledged", Outcome::NotAcknowledged, write, 4, {0, report::StatusFailed, 0, 0}},
    };
    for (const Case& c : cases) {
        // The 0xEE filling shows up in the comparison wherever FillAnswer leaves a byte unwritten,
        // so the zeros expected above must really be written.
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
        // The base class sets root and makes the driver directories, which Device needs, so it has
        // to run first.
        DriverBusTree::SetUp();
        const fs::path device = Device("hidraw3", "hid-mozavin", {"i2c-5"});
        // 33 and 17 are the input and output report lengths that the connection test expects back.
        // They differ so that a mix-up of the two would show.
        const auto descriptor = sim::ReportDescriptor({33, 17});
        // The stream is a temporary: it closes at the end of the statement, so the file is
        // complete before any service reads it.
        std::ofstream(device / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    }

    HidrawServices Services() { return HidrawServices((root / "class").string(), (root / "dev").string()); }
    // The tests on this fixture create no file at this path. Its last part, hidraw3, is what leads
    // to the device directory under class.
    std::string Node() const { return (root / "dev" / "hidraw3").string(); }
};

TEST_F(DriverBusServices, MissingBusSaysThatI2cDevIsNotLoaded) {
    HidrawServices hid = Services();
    std::uint32_t error = 0;
    // The node name leads to the device, the device to its child i2c-5, and the open then fails
    // because dev holds no such file.
    EXPECT_EQ(hid.OpenConnection(Node(), error), InvalidDeviceHandle);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
    EXPECT_THAT(hid.ErrorText(error), AllOf(HasSubstr((root / "dev" / "i2c-5").string()), HasSubstr("i2c-dev")));

    // This open fails with the same ENOENT as the one before, so the error number alone cannot
    // tell the two apart. The exact comparison below catches a hint about i2c-dev left over from
    // the first failure.
    EXPECT_EQ(hid.OpenDevice(Node(), error), InvalidDeviceHandle) << "no node in this tree";
    EXPECT_EQ(hid.ErrorText(error), std::strerror(ENOENT)) << "a later failure has only its own text";
}

// The pieces of a turn as the core lays them out: each report given, each
// answer taken recorded, a refused piece ending the turn.
class ListedPieces final : public TurnPieces {
public:
    explicit ListedPieces(std::vector<Bytes> reports) : reports_(std::move(reports)) {}
    std::size_t Count() const override { return reports_.size(); }
    std::size_t MessageOf(std::size_t piece) const override { return piece; }
    // Copies just the listed bytes and checks no bounds: each listed report must fit the caller's
    // output buffer, and bytes after it stay as they were.
    void Build(std::size_t piece, std::uint8_t* report) override {
        std::copy(reports_[piece].begin(), reports_[piece].end(), report);
    }
    bool Take(std::size_t piece, const std::uint8_t* report) override {
        // Copies AnswerLength bytes whatever the piece's length, so the input buffer handed to the
        // exchange must hold at least 8.
        taken.emplace_back(piece, Bytes(report, report + AnswerLength));
        return (report[report::Status] & report::StatusFailed) == 0;
    }

    static constexpr std::size_t AnswerLength = 8;
    std::vector<std::pair<std::size_t, Bytes>> taken;

private:
    std::vector<Bytes> reports_;
};

// The messages of one I2C_RDWR call as the bus got them.
struct SentMessage {
    std::uint16_t address;
    bool read;
    Bytes data;  // a write's bytes; a read's length in zeros
    bool operator==(const SentMessage&) const = default;
};

// A bus that records each call and fails it with error, or else answers
// every read with bytes counting up from 0x10.
struct FakeBus {
    // The errno value that each call returns; 0 means success.
    int error = 0;
    std::vector<std::vector<SentMessage>> calls;

    BusCall Call() {
        // The lambda keeps a pointer to this FakeBus, so the object must stay in place for as long
        // as the returned call is used.
        return [this](i2c_msg* messages, std::size_t count) {
            // The call is recorded before its result is known, so failed calls count as well.
            auto& call = calls.emplace_back();
            for (std::size_t i = 0; i < count; ++i) {
                const bool read = (messages[i].flags & I2C_M_RD) != 0;
                // A write's bytes are copied here because the buffer belongs to the caller. A
                // read's buffer holds nothing meaningful yet, so just its length is kept, as that
                // many zeros.
                call.push_back({messages[i].addr, read,
                                read ? Bytes(messages[i].len, 0) : Bytes(messages[i].buf, messages[i].buf + messages[i].len)});
                if (read && error == 0) {
                    // Counting restarts with each message: a 3-byte read gets 0x10, 0x11, 0x12
                    // wherever it stands in the call.
                    for (std::size_t b = 0; b < messages[i].len; ++b) messages[i].buf[b] = static_cast<std::uint8_t>(0x10 + b);
                }
            }
            return error;
        };
    }
};

struct TurnRun {
    Outcome outcome;
    std::vector<std::pair<std::size_t, Bytes>> taken;
};

TurnRun RunTurn(FakeBus& bus, std::vector<Bytes> reports) {
    ListedPieces pieces(std::move(reports));
    std::uint8_t output[17] = {};
    std::uint8_t input[ListedPieces::AnswerLength];
    // As in the FillAnswer test, the filling reveals answer bytes that were left unset.
    std::memset(input, 0xEE, sizeof input);
    const Outcome outcome = ExchangeTurn(pieces, output, sizeof output, input, sizeof input, bus.Call());
    return {outcome, pieces.taken};
}

const Bytes RegisterWrite = {0x00, 0xA0, 0x01, 0xA5};  // EEPROM 0x50: register 0xA5
const Bytes ThreeByteRead = {0x00, 0xA1, 0x03};
const Bytes Ok = {0, 0, 0, 0, 0, 0, 0, 0};
// Three leading bytes, the 3 bytes FakeBus counts up, and zeros for the rest of the 8.
const Bytes ReadAnswer = {0, 0, 0, 0x10, 0x11, 0x12, 0, 0};
const Bytes Refused = {0, report::StatusFailed, 0, 0, 0, 0, 0, 0};

TEST(DriverBusTurn, RegisterReadIsOneCallOfTwoMessagesWithEachAnswerTakenInOrder) {
    FakeBus bus;
    const TurnRun run = RunTurn(bus, {RegisterWrite, ThreeByteRead});
    EXPECT_EQ(run.outcome, Outcome::Answered);
    // One I2C_RDWR call joins its messages with repeated starts, so no other master can get in
    // between setting the register and reading it. Two calls would lose that.
    ASSERT_EQ(bus.calls.size(), 1u);
    EXPECT_EQ(bus.calls[0], (std::vector<SentMessage>{{0x50, false, {0xA5}}, {0x50, true, {0, 0, 0}}}));
    using Taken = std::vector<std::pair<std::size_t, Bytes>>;
    EXPECT_EQ(run.taken, (Taken{{0, Ok}, {1, ReadAnswer}}));
}

// The bus does not say which message failed: the first piece of the call
// takes the refusal, which ends the turn.
TEST(DriverBusTurn, BusFailuresEndTheTurnAndOnlyARefusalIsAnAnswer) {
    // With ENXIO the turn still counts as Answered, since the refusal reaches the pieces as an
    // answer through Take. With the other errors no piece takes anything, and the outcome carries
    // the cause.
    struct Case {
        int error;
        Outcome outcome;
        std::size_t taken;
    } const cases[] = {
        {ENXIO, Outcome::Answered, 1}, {ETIMEDOUT, Outcome::TimedOut, 0}, {ENODEV, Outcome::Gone, 0},
        {EBUSY, Outcome::Busy, 0},     {EIO, Outcome::Failed, 0},         {ENOTTY, Outcome::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        FakeBus bus;
        bus.error = c.error;
        const TurnRun run = RunTurn(bus, {RegisterWrite, ThreeByteRead});
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(bus.calls.size(), 1u) << "every piece went in the one call";
        ASSERT_EQ(run.taken.size(), c.taken);
        if (c.taken != 0) {
            EXPECT_EQ(run.taken[0], std::make_pair(std::size_t{0}, Refused));
        }
    }
}

// i2c-dev takes at most 42 messages a call: a longer turn takes more calls,
// every piece in order, each still one message.
TEST(DriverBusTurn, TurnLongerThanACallGoesInCallsOfFortyTwoPieces) {
    std::vector<Bytes> reports(1, RegisterWrite);
    // One write and 44 reads make 45 pieces: a call of 42 and a call of 3.
    reports.insert(reports.end(), 44, ThreeByteRead);
    FakeBus bus;
    const TurnRun run = RunTurn(bus, reports);
    EXPECT_EQ(run.outcome, Outcome::Answered);
    ASSERT_EQ(bus.calls.size(), 2u);
    EXPECT_EQ(bus.calls[0].size(), MaxMessagesPerCall);
    EXPECT_EQ(bus.calls[1].size(), reports.size() - MaxMessagesPerCall);
    ASSERT_EQ(run.taken.size(), reports.size());
    // Piece numbers run on across the calls; the second call's first answer belongs to piece 42,
    // not 0.
    for (std::size_t i = 0; i < run.taken.size(); ++i) EXPECT_EQ(run.taken[i].first, i);
    EXPECT_EQ(run.taken.back().second, ReadAnswer);

    // A fresh bus drops the calls recorded by the first run, so the counts below belong to the
    // refused one.
    bus = FakeBus{};
    bus.error = ENXIO;
    const TurnRun refused = RunTurn(bus, reports);
    EXPECT_EQ(bus.calls.size(), 1u) << "a refusal ends the turn";
    ASSERT_EQ(refused.taken.size(), 1u);
    EXPECT_EQ(refused.taken[0].second, Refused);
}

TEST(DriverBusTurn, PieceThatNoReportCanHoldFailsTheTurnUnsent) {
    FakeBus bus;
    // The second piece claims 0x20 = 32 data bytes, but a 17-byte report has room for 14 after its
    // first three. The valid first piece is not sent either: half a turn would set the register
    // without the read that follows.
    const TurnRun run = RunTurn(bus, {RegisterWrite, Bytes{0x00, 0xA0, 0x20, 1, 2}});
    EXPECT_EQ(run.outcome, Outcome::Failed);
    EXPECT_TRUE(bus.calls.empty());
    EXPECT_TRUE(run.taken.empty());
}

TEST_F(DriverBusServices, ConnectionIsTheBusWithTheReportLengthsOfTheDescriptor) {
    std::ofstream(root / "dev" / "i2c-5");  // a plain file: it opens, but takes no bus request
    HidrawServices hid = Services();
    std::uint32_t error = 0;
    const DeviceHandle handle = hid.OpenConnection(Node(), error);
    ASSERT_NE(handle, InvalidDeviceHandle);

    PreparsedData data = 0;
    ASSERT_TRUE(hid.GetPreparsedData(handle, data));
    HidCapabilities caps;
    ASSERT_TRUE(hid.GetCaps(data, caps));
    hid.FreePreparsedData(data);
    EXPECT_EQ(caps.InputReportByteLength, 33);
    EXPECT_EQ(caps.OutputReportByteLength, 17);

    // One byte from 0x50 is a valid piece, so the failure below comes from the file and not from
    // the request.
    ListedPieces pieces({{0x00, 0xA1, 0x01}});
    std::uint8_t output[17] = {};
    std::uint8_t input[33] = {};
    EXPECT_FALSE(hid.ExchangePieces(handle, pieces, output, sizeof output, input, sizeof input))
        << "the file is no bus";
    // The exchange itself returns just true or false; the cause has to be asked for separately.
    EXPECT_EQ(hid.LastFailure(), HidFailure::Failed);
    EXPECT_TRUE(pieces.taken.empty());
    hid.CloseDevice(handle);
}

// While the driver holds an adapter it has no hidraw node: discovery finds
// it among the HID devices, by its bus, after the nodes.
class HeldAdapterServices : public DriverBusTree {
protected:
    void SetUp() override {
        DriverBusTree::SetUp();
        // An ordinary HID device with a node and no driver link. It gives discovery something to
        // list ahead of the held adapters.
        fs::create_directories(root / "class" / "hidraw0" / "device");
        std::ofstream(root / "class" / "hidraw0" / "device" / "uevent") << "HID_ID=0003:0000046D:0000C31C\n";
        // The adapter with i2c-12 is made before the one with i2c-7, and as text i2c-12 also sorts
        // first. The discovery test expects i2c-7 first, so neither creation order nor plain text
        // order of the bus names would pass.
        HidDevice("0003:0451:3411.0009", "hid-mozavin", "i2c-12", "HID_ID=0003:00000451:00003411\n"
                                                                  "HID_NAME=second\nHID_PHYS=usb-1/input0\n");
        HidDevice("0003:0451:3411.0004", "hid-mozavin", "i2c-7", "HID_ID=0003:00000451:00003411\n"
                                                                 "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=SN42\n");
        // It has the same ids and a bus of its own, so only the driver link sets it apart from a
        // held adapter.
        HidDevice("0003:0451:3411.0005", "hid-generic", "i2c-8", "HID_ID=0003:00000451:00003411\n");
    }

    void HidDevice(const std::string& name, const char* driver, const std::string& bus, const std::string& uevent) {
        const fs::path device = root / "hid" / name;
        // Makes the device directory and its bus child in one step; the link and the files below
        // need the directory to exist.
        fs::create_directories(device / bus);
        fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
        std::ofstream(device / "uevent") << uevent;
        const auto descriptor = sim::ReportDescriptor({65, 65});
        std::ofstream(device / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    }

    HidrawServices Services() {
        return HidrawServices((root / "class").string(), (root / "dev").string(), (root / "hid").string());
    }
    // A held adapter is listed and opened by this path, whether or not the file exists.
    std::string Bus(const char* name) const { return (root / "dev" / name).string(); }
};

TEST_F(HeldAdapterServices, DiscoveryListsTheNodesThenTheHeldAdaptersBusesWithTheirIds) {
    HidrawServices hid = Services();
    const DeviceSet set = hid.GetPresentInterfaces();
    ASSERT_NE(set, InvalidDeviceSet);
    std::vector<std::string> paths;
    // The set has no count to ask for: the index rises until EnumInterface returns false.
    for (std::uint32_t index = 0; hid.EnumInterface(set, index); ++index) {
        std::string path;
        ASSERT_TRUE(hid.GetInterfacePath(set, index, path));
        paths.push_back(path);
        HidAttributes ids;
        ASSERT_TRUE(hid.GetListedAttributes(set, index, ids)) << path;
        // Index 0 is the hidraw0 node and the later ones are held adapters, so this also checks
        // that ids and paths stay matched.
        EXPECT_EQ(ids.VendorID, index == 0 ? 0x046D : 0x0451) << path;
    }
    hid.DestroyInterfaces(set);
    EXPECT_EQ(paths, (std::vector<std::string>{(root / "dev" / "hidraw0").string(), Bus("i2c-7"), Bus("i2c-12")}))
        << "a device of another driver is no held adapter";
}

// Inspection reads what sysfs gives, with or without the bus's file; only
// the connection needs the file, and says why when it is missing.
TEST_F(HeldAdapterServices, InspectionNeedsNoBusFileAndTheConnectionNamesTheMissingModule) {
    HidrawServices hid = Services();
    // The run without the file must come first, since the file made in the second run stays until
    // TearDown.
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with /dev/i2c-7" : "without /dev/i2c-7");
        if (withFile) std::ofstream(root / "dev" / "i2c-7");
        std::uint32_t error = 0;
        // The path names only the bus, so the service has to find the HID device that has i2c-7 as
        // a child before it can read ids, names and descriptor.
        const DeviceHandle inspection = hid.OpenDevice(Bus("i2c-7"), error);
        ASSERT_NE(inspection, InvalidDeviceHandle);
        HidAttributes ids;
        ASSERT_TRUE(hid.GetAttributes(inspection, ids));
        EXPECT_EQ(ids.VendorID, 0x0451);
        EXPECT_EQ(ids.ProductID, 0x3411);
        HidDeviceNames names;
        ASSERT_TRUE(hid.GetDeviceNames(inspection, names));
        // The serial number is the HID_UNIQ line of the device's uevent, and the physical path
        // below is its HID_PHYS line.
        EXPECT_EQ(names.serialNumber, "SN42");
        EXPECT_EQ(names.physicalPath, "usb-0000:00:14.0-2/input0");
        PreparsedData data = 0;
        ASSERT_TRUE(hid.GetPreparsedData(inspection, data));
        HidCapabilities caps;
        ASSERT_TRUE(hid.GetCaps(data, caps));
        hid.FreePreparsedData(data);
        EXPECT_EQ(caps.InputReportByteLength, 65);
        hid.CloseDevice(inspection);

        const DeviceHandle connection = hid.OpenConnection(Bus("i2c-7"), error);
        EXPECT_EQ(connection != InvalidDeviceHandle, withFile);
        if (connection != InvalidDeviceHandle) {
            hid.CloseDevice(connection);
        } else {
            EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
            EXPECT_THAT(hid.ErrorText(error), HasSubstr("i2c-dev is not loaded"));
        }
    }
    std::uint32_t error = 0;
    // The bus i2c-8 does exist in the tree, under a device bound to hid-generic; a search by bus
    // name without a look at the driver would open it.
    EXPECT_EQ(hid.OpenDevice(Bus("i2c-8"), error), InvalidDeviceHandle) << "no adapter held has this bus";
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
}

}  // namespace
}  // namespace mozavin::driverbus
