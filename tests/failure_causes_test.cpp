// SPDX-License-Identifier: MIT
// Why a call failed, the caller's options (time-out, the adapter asked for,
// trace) and the errno each cause becomes.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "library/linux/errno_codes.h"
#include "tests/i2c_unit_fixture.h"

namespace mozavin::test {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to UnitFixture. Each test calls StartUp itself, so it decides which interfaces
// exist before the unit looks for them.
class FailureCauseTest : public UnitFixture {};

struct CauseCase {
    const char* name;
    // Runs after OpenAdapter, so the open never meets the fault and only the transfer can fail.
    std::function<void(FakeHidServices&)> fault;
    // The transfer: a 13-byte read, or a 13-byte write.
    bool read;
    Failure cause;
    // How many reports the fake recorded as sent. A send that fails is not recorded, while a
    // failed or silent receive still counts the report that went out before it.
    std::size_t exchangesSent;
    // GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would
    // dump the raw bytes of the struct.
    friend void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }
};

class FailureCauseOfTransferTest : public UnitFixture, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(FailureCauseOfTransferTest, FailedTransferLeavesItsCause) {
    const CauseCase& c = GetParam();
    OpenAdapter();
    c.fault(hid);
    Bytes data(13, 0x11);
    // The last argument is one less than the count, so 12 for 13 bytes.
    const bool done = c.read ? unit.Read(ExpanderAddress, 13, data.data(), 12) : unit.Write(ExpanderAddress, 13, data.data(), 12);
    EXPECT_FALSE(done);
    EXPECT_EQ(unit.LastFailure().cause, c.cause);
    EXPECT_EQ(hid.sentReports.size(), c.exchangesSent);
    EXPECT_EQ(hid.heldLocks, 0) << "every transfer gives its lock back";
    // Even an unplugged adapter leaves the connection marked open; a failed transfer reports its
    // cause but does not close anything.
    EXPECT_TRUE(unit.Opened());
}

// Numbers in silentReads, failingReads and failingWrites count calls from 1. The 13 bytes travel
// as pieces of 6, 6 and 1, so a receive failing at read 3 hits the last piece with all 3 reports
// sent, and silence at read 2 stops the transfer after 2. Names must be alphanumeric because they
// become part of the test names.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailureCauseOfTransferTest,
    ::testing::Values(
        CauseCase{"AbsentChip", [](FakeHidServices& h) { h.scriptedInputs = {{0, 0x01}}; }, true,
                  Failure::NotAcknowledged, 1},
        CauseCase{"SilentSecondPiece", [](FakeHidServices& h) { h.silentReads = {2}; }, false, Failure::TimedOut,
                  2},
        CauseCase{"SilentAfterAnAbsentStatusKeepsTheTimeOut",
                  [](FakeHidServices& h) {
                      // The second scripted answer carries a failed status, yet read 2 is silent.
                      // The cause must be TimedOut and not NotAcknowledged.
                      h.scriptedInputs = {{0, 0x00}, {0, 0x01}};
                      h.silentReads = {2};
                  },
                  true, Failure::TimedOut, 2},
        CauseCase{"Unplugged", [](FakeHidServices& h) { h.RemoveInterface("/dev/adapter"); }, true,
                  Failure::AdapterGone, 0},
        CauseCase{"AnotherProgramHoldsIt", [](FakeHidServices& h) { h.heldByAnotherProgram = true; }, false,
                  Failure::AdapterBusy, 0},
        CauseCase{"SendFails", [](FakeHidServices& h) { h.failingWrites = {1}; }, false, Failure::ExchangeFailed,
                  0},
        CauseCase{"ReceiveFails", [](FakeHidServices& h) { h.failingReads = {3}; }, true, Failure::ExchangeFailed,
                  3}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(FailureCauseTest, CallsBeyondTheLimitsOrTheConnectionLeaveTheirCause) {
    // An input report of 2 bytes has room for the report number and the status but for no data.
    // That is enough for the write below to succeed and too little for a read.
    hid.interfaces.push_back(AdapterInterface("/dev/adapter", 2, ReportLength));
    StartUp();
    Bytes data(4);
    EXPECT_FALSE(unit.Read(ExpanderAddress, 1, data.data(), 0));
    EXPECT_EQ(unit.LastFailure().cause, Failure::NotOpen);
    ASSERT_TRUE(unit.Open());
    // One more than 129, a count the staged transfers do accept, so this is refused for its size
    // before the report lengths matter.
    EXPECT_FALSE(unit.ReadWithBuffer(ExpanderAddress, 130));
    EXPECT_EQ(unit.LastFailure().cause, Failure::InvalidArguments);
    EXPECT_FALSE(unit.Read(ExpanderAddress, 1, data.data(), 0)) << "an input report of 2 bytes holds no data";
    EXPECT_EQ(unit.LastFailure().cause, Failure::ReportsDoNotFit);
    EXPECT_TRUE(unit.Write(ExpanderAddress, 1, data.data(), 0));
    EXPECT_EQ(unit.LastFailure().cause, Failure::ReportsDoNotFit) << "a success leaves the last cause alone";
}

TEST_F(FailureCauseTest, FailedDiscoveryAndOpenLeaveTheirCause) {
    StartUp();
    EXPECT_FALSE(unit.Present());
    EXPECT_EQ(unit.LastFailure().cause, Failure::NoAdapter);

    FakeInterface locked = AdapterInterface("/dev/adapter");
    locked.opensAllowed = 1;  // the inspection opens, the open itself does not
    locked.openError = EACCES;
    // The code given here must come back unchanged in systemError, since ErrnoFor passes a nonzero
    // system error on as the errno.
    hid.interfaces.push_back(locked);
    EXPECT_FALSE(unit.Open());
    EXPECT_EQ(unit.LastFailure().cause, Failure::SystemError);
    EXPECT_EQ(unit.LastFailure().systemError, std::uint32_t{EACCES});

    // Replaces the whole list, so the locked adapter is gone. A 202-byte input report is refused
    // at the open itself, unlike the 2-byte one in the test above, which opens and fails only at a
    // read.
    hid.interfaces = {AdapterInterface("/dev/adapter", 202, ReportLength)};
    EXPECT_FALSE(unit.Open());
    EXPECT_EQ(unit.LastFailure().cause, Failure::ReportsDoNotFit);

    // The unit of the fixture has already started with the services bound, so the failure needs a
    // second unit, with its own state, whose StartUp runs after this change.
    hid.hidClassBinds = false;
    AdapterState unbound;
    I2C_Unit fresh(unbound, hid, messages);
    fresh.StartUp();
    EXPECT_FALSE(fresh.Open());
    EXPECT_EQ(fresh.LastFailure().cause, Failure::ServicesUnbound);
}

TEST(ErrnoCodes, EachCauseHasItsOwnErrno) {
    // Causes may share an errno: AdapterGone and NoAdapter both give ENODEV. A SystemError passes
    // its own code on, but with code 0 it becomes EIO, because an errno of 0 would read as no
    // error.
    const std::pair<FailureReport, int> cases[] = {
        {{Failure::NotAcknowledged}, ENXIO},     {{Failure::TimedOut}, ETIMEDOUT},
        {{Failure::AdapterGone}, ENODEV},        {{Failure::AdapterBusy}, EBUSY},
        {{Failure::NotOpen}, ENOTCONN},          {{Failure::InvalidArguments}, EINVAL},
        {{Failure::ReportsDoNotFit}, EMSGSIZE},  {{Failure::NoAdapter}, ENODEV},
        {{Failure::ExchangeFailed}, EIO},        {{Failure::SystemError, EACCES}, EACCES},
        {{Failure::SystemError, 0}, EIO},        {{Failure::ServicesUnbound}, ENOSYS},
    };
    for (const auto& [failure, code] : cases) {
        EXPECT_EQ(ErrnoFor(failure), code) << static_cast<int>(failure.cause);
    }
}

// Options as a process would set them in its environment.
LibraryOptions chosen;
// The unit is given this function and not a copy of the options, so a test can change chosen
// between two calls on the same unit.
LibraryOptions Chosen() { return chosen; }

class OptionsTest : public ::testing::Test {
protected:
    // The options are a global shared by the tests, so each one starts from the defaults.
    void SetUp() override { chosen = {}; }

    // Three adapters, named differently; the last one enumerated wins when
    // none is asked for.
    void AttachThree() {
        // The adapters are appended, not assigned, so a test can put an interface of its own ahead
        // of them. Index 0 gives SN1 at usb-1/1.
        const char* paths[] = {"/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw3"};
        for (int i = 0; i < 3; ++i) {
            FakeInterface adapter = AdapterInterface(paths[i]);
            adapter.serialNumber = "SN" + std::to_string(i + 1);
            adapter.physicalPath = "usb-1/" + std::to_string(i + 1);
            hid.interfaces.push_back(adapter);
        }
        // Present and openable but not an adapter, so asking for its path must find nothing.
        hid.interfaces.push_back(OtherDevice("/dev/hidraw4", 0x046D, 0xC31C));
        unit.StartUp();
    }

    AdapterState state;
    FakeHidServices hid;
    RecordingMessages messages;
    // Declared last because it works on the members above: they are built before it and destroyed
    // after it.
    I2C_Unit unit{state, hid, messages, Chosen};
};

TEST_F(OptionsTest, AdapterAskedForIsFoundByPathSerialNumberOrUsbPath) {
    AttachThree();
    // SN3 has to stay the last case: the loop after this one expects /dev/hidraw3 to be the path
    // still held.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "/dev/hidraw3"}, {"/dev/hidraw1", "/dev/hidraw1"}, {"SN2", "/dev/hidraw2"},
        {"usb-1/1", "/dev/hidraw1"},    {"SN3", "/dev/hidraw3"},
    };
    for (const auto& [device, path] : cases) {
        chosen.device = device;
        ASSERT_TRUE(unit.Open()) << device.value_or("none");
        EXPECT_EQ(state.DevicePath, path) << device.value_or("none");
    }
    // Near misses that show the match is exact: an unknown serial number, the path of a device
    // that is no adapter, the start of a USB path, and a serial number in the wrong case.
    for (const char* nothing : {"SN4", "/dev/hidraw4", "usb-1", "sn1"}) {
        chosen.device = nothing;
        EXPECT_FALSE(unit.Present()) << nothing;
        EXPECT_EQ(unit.LastFailure().cause, Failure::NoAdapter) << nothing;
        EXPECT_EQ(state.DevicePath, "/dev/hidraw3") << "a discovery that matches nothing keeps the path";
    }
}

TEST_F(OptionsTest, TimeOutReachesThePlatformAtEachDiscovery) {
    AttachThree();
    chosen.timeoutMs = 250;
    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(hid.timeoutMs, 250u);
    chosen.timeoutMs = 0;
    // No new open is needed, since a discovery alone reads the options again and hands the
    // time-out on.
    unit.Present();
    EXPECT_EQ(hid.timeoutMs, 0u) << "an open connection takes the new time-out too";
}

TEST_F(OptionsTest, TraceShowsEachDiscoveryStepAndExchange) {
    // The process number keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("trace-test-" + std::to_string(getpid()));
    std::filesystem::remove(path);
    FakeInterface unopenable = OtherDevice("/dev/hidraw0", 0, 0);
    unopenable.openFails = true;
    // Added before AttachThree so that it is enumerated first. With three adapters and the other
    // device this makes the 5 interfaces the trace must report.
    hid.interfaces.push_back(unopenable);
    AttachThree();
    chosen.trace = path.string();
    chosen.device = "SN2";
    chosen.refusedTimeout = "-1";
    ASSERT_TRUE(unit.Open());
    const Bytes data = {0x5A};
    ASSERT_TRUE(unit.Write(ExpanderAddress, 1, data.data(), 0));
    Bytes cells(1);
    ASSERT_TRUE(unit.Read(ExpanderAddress, 1, cells.data(), 0));
    hid.scriptedInputs = {{0, 0x01}};
    EXPECT_FALSE(unit.Read(0x70, 1, cells.data(), 0));
    // Reads are counted over the whole life of the fake, so the next one is the count so far plus
    // one.
    hid.silentReads = {hid.Count("ReadReport") + 1};
    EXPECT_FALSE(unit.Read(EepromAddress, 1, cells.data(), 0));
    // Three stray reports arrive ahead of the real answer; the read must skip them and still
    // succeed.
    hid.droppedReports = 3;
    ASSERT_TRUE(unit.Read(EepromAddress, 1, cells.data(), 0));

    std::stringstream trace;
    trace << std::ifstream(path).rdbuf();
    std::filesystem::remove(path);
    const std::string text = trace.str();
    EXPECT_THAT(text, HasSubstr("MOZAVIN_I2C_USB: options: MOZAVIN_I2C_USB_TIMEOUT_MS=\"-1\" is not a whole number "
                                "of milliseconds; the default 1000 ms applies\n"));
    EXPECT_THAT(text, HasSubstr("MOZAVIN_I2C_USB: discovery: /dev/hidraw0 cannot be opened: error 5, System text for error 5\n"));
    EXPECT_THAT(text, HasSubstr("discovery: /dev/hidraw1 is an adapter, not SN2\n"));
    EXPECT_THAT(text, HasSubstr("discovery: /dev/hidraw2 is an adapter\n"));
    EXPECT_THAT(text, HasSubstr("discovery: /dev/hidraw4 is 046D:C31C, not an adapter\n"));
    EXPECT_THAT(text, HasSubstr("discovery: 5 HID interfaces, /dev/hidraw2\n"));
    EXPECT_THAT(text, HasSubstr("open: /dev/hidraw2, input reports 65 bytes, output reports 65 bytes\n"));
    // The sent bytes are report number, address, length and data. Elapsed time varies, hence a
    // pattern. In the read below, the low bit of the address is set, 4E becoming 4F, and the data
    // byte comes fourth in the answer. Only the bytes in use are shown, not all 65.
    EXPECT_THAT(text, ContainsRegex("exchange sent 00 4E 01 5A \\| received 00 00 \\| [0-9.]+ ms\n"));
    EXPECT_THAT(text, ContainsRegex("exchange sent 00 4F 01 \\| received 00 00 00 5A \\| [0-9.]+ ms\n"));
    EXPECT_THAT(text, ContainsRegex("exchange sent 00 71 01 \\| received 00 01 00 00 \\| "));
    EXPECT_THAT(text, ContainsRegex("exchange sent 00 A1 01 \\| no answer within the time-out \\| "));
    EXPECT_THAT(text, HasSubstr("exchange: 3 reports before it answered no piece and were dropped\n"));
}

TEST_F(OptionsTest, TraceOffWritesNothingAndCanBeTurnedOffAgain) {
    const auto path = std::filesystem::temp_directory_path() / ("trace-off-" + std::to_string(getpid()));
    std::filesystem::remove(path);
    AttachThree();
    chosen.trace = path.string();
    ASSERT_TRUE(unit.Present());
    // Open makes a discovery of its own, which picks up the cleared option, so neither its steps
    // nor the read that follows may reach the file.
    chosen.trace.reset();
    ASSERT_TRUE(unit.Open());
    Bytes cells(1);
    ASSERT_TRUE(unit.Read(EepromAddress, 1, cells.data(), 0));
    std::stringstream trace;
    trace << std::ifstream(path).rdbuf();
    std::filesystem::remove(path);
    // The discovery line proves the file was written while the trace was on, so the two absences
    // do not merely come from an empty file.
    EXPECT_THAT(trace.str(), AllOf(HasSubstr("discovery: 4 HID interfaces"), Not(HasSubstr("open:")),
                                   Not(HasSubstr("exchange"))));
}

TEST(LibraryOptions, AreReadFromTheEnvironmentWithSaneDefaults) {
    // Static so that the lambda can use it without a capture. Like getenv, the reader returns null
    // for a name that is not set.
    static std::map<std::string, std::string> environment;
    const EnvironmentReader read = [](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    const struct {
        const char* timeout;
        std::uint32_t expected;
    } timeouts[] = {{nullptr, 1000}, {"", 1000}, {"250", 250}, {"0", 0}, {"-5", 1000}, {"12ms", 1000},
                    {"99999999999", 1000}, {" 500", 1000}};
    // Only a plain whole number that fits 32 bits is taken: a unit, a sign, a leading space or
    // 99999999999 falls back to 1000. Zero is a valid value and is kept.
    for (const auto& c : timeouts) {
        environment.clear();
        if (c.timeout) environment["MOZAVIN_I2C_USB_TIMEOUT_MS"] = c.timeout;
        const LibraryOptions options = ReadOptions(read);
        EXPECT_EQ(options.timeoutMs, c.expected) << (c.timeout ? c.timeout : "unset");
        // A row counts as refused when it has text but expects the default. This holds while no
        // row spells out 1000, which would be accepted and yet expect the same number.
        const bool refused = c.timeout != nullptr && *c.timeout != '\0' && c.expected == DefaultTimeoutMs;
        EXPECT_EQ(options.refusedTimeout, refused ? std::optional<std::string>(c.timeout) : std::nullopt)
            << (c.timeout ? c.timeout : "unset");
    }
    environment = {{"MOZAVIN_I2C_USB_DEVICE", "/dev/hidraw7"}, {"MOZAVIN_I2C_USB_TRACE", ""}};
    const LibraryOptions options = ReadOptions(read);
    EXPECT_EQ(options.device, "/dev/hidraw7");
    EXPECT_EQ(options.trace, std::nullopt) << "an empty value is no value";
}

}  // namespace
}  // namespace mozavin::test
