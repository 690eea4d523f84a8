// SPDX-License-Identifier: MIT
// Every platform call that can fail, failing one at a time: during discovery
// and open, on each piece of a long transfer, and an adapter whose reports
// are shorter than a full piece or than the report the library asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/I2C_Unit.h"
#include "tests/i2c_unit_fixture.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/forwarding_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin {
namespace {

using test::EepromAddress;
using test::ErrorBox;
using test::FakeHidServices;
using test::Plain;
using test::RecordingMessages;
using test::ReportLength;
using test::ShownMessage;

constexpr std::uint32_t AccessDenied = 5;

// Forwards to the fake, except that the n-th call able to fail (counted from
// 1 after FailCall) fails without reaching it, so the fake hands out nothing
// for it. Each call able to fail is logged by name and by the interface it
// concerns, so a sweep can say which step it broke.
class FailingCall final : public test::ForwardingHidServices {
public:
    explicit FailingCall(FakeHidServices& fake) : ForwardingHidServices(fake), fake_(fake) {}

    void FailCall(std::size_t n) {
        failAt_ = n;
        seen_ = 0;
        log.clear();
    }
    std::string PathOf(DeviceHandle handle) const {
        const auto found = paths_.find(handle);
        return found == paths_.end() ? "" : found->second;
    }

    std::vector<std::string> log;

    DeviceSet GetPresentInterfaces() override {
        return Fails("GetPresentInterfaces") ? InvalidDeviceSet : fake_.GetPresentInterfaces();
    }
    bool EnumInterface(DeviceSet set, std::uint32_t index) override {
        return !Fails("EnumInterface #" + std::to_string(index)) && fake_.EnumInterface(set, index);
    }
    bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) override {
        return !Fails("GetInterfacePath #" + std::to_string(index)) && fake_.GetInterfacePath(set, index, path);
    }
    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override {
        if (Fails("OpenDevice " + path)) {
            errorCode = AccessDenied;
            return InvalidDeviceHandle;
        }
        const DeviceHandle handle = fake_.OpenDevice(path, errorCode);
        paths_[handle] = path;
        return handle;
    }
    bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) override {
        return !Fails("GetAttributes " + PathOf(handle)) && fake_.GetAttributes(handle, attributes);
    }
    bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) override {
        return !Fails("GetPreparsedData") && fake_.GetPreparsedData(handle, data);
    }
    bool GetCaps(PreparsedData data, HidCapabilities& capabilities) override {
        return !Fails("GetCaps") && fake_.GetCaps(data, capabilities);
    }
    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        return !Fails("WriteReport") && fake_.WriteReport(handle, report, length);
    }
    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override {
        return !Fails("ReadReport") && fake_.ReadReport(handle, report, length);
    }

private:
    bool Fails(const std::string& call) {
        log.push_back(call);
        return ++seen_ == failAt_;
    }

    FakeHidServices& fake_;
    std::size_t failAt_ = 0;
    std::size_t seen_ = 0;
    std::map<DeviceHandle, std::string> paths_;
};

// A keyboard, then two adapters: the one enumerated last wins.
constexpr const char* Keyboard = "/dev/hidraw0";
constexpr const char* FirstAdapter = "/dev/hidraw1";
constexpr const char* LastAdapter = "/dev/hidraw2";
// DevicePath left by some earlier discovery.
constexpr const char* EarlierPath = "/dev/hidraw7";

const std::string OpenErrorText = std::string(text::OpenFailed) + "System text for error 5";

struct FailingStep {
    std::string call;
    bool found;            // what the discovery returns
    std::string path;      // DevicePath afterwards
    std::vector<ShownMessage> messages;
    bool connects = true;  // false: the steps after discovery fail the open
};

// The calls able to fail, in the order an open makes them. A discovery alone
// makes the first fourteen.
const std::vector<FailingStep> OpenSteps = {
    {"GetPresentInterfaces", false, EarlierPath, {}},
    {"EnumInterface #0", false, EarlierPath, {}},
    {"GetInterfacePath #0", true, LastAdapter, {}},
    {"OpenDevice /dev/hidraw0", true, LastAdapter, {}},
    {"GetAttributes /dev/hidraw0", true, LastAdapter, {Plain(text::DeviceNotIdentified)}},
    {"EnumInterface #1", false, EarlierPath, {}},
    {"GetInterfacePath #1", true, LastAdapter, {}},
    {"OpenDevice /dev/hidraw1", true, LastAdapter, {}},
    {"GetAttributes /dev/hidraw1", true, LastAdapter, {Plain(text::DeviceNotIdentified)}},
    {"EnumInterface #2", true, FirstAdapter, {}},
    {"GetInterfacePath #2", true, FirstAdapter, {}},
    {"OpenDevice /dev/hidraw2", true, FirstAdapter, {}},
    {"GetAttributes /dev/hidraw2", true, FirstAdapter, {Plain(text::DeviceNotIdentified)}},
    {"EnumInterface #3", true, LastAdapter, {}},
    {"OpenDevice /dev/hidraw2", true, LastAdapter, {ErrorBox(OpenErrorText)}, false},
    {"GetPreparsedData", true, LastAdapter, {}, false},
    {"GetCaps", true, LastAdapter, {}, false},
};
constexpr std::size_t DiscoverySteps = 14;

enum class Start { Closed, Open };

// The three interfaces above behind the failing-call wrapper, with the
// connection closed or open on the last adapter.
struct DiscoveryWorld {
    explicit DiscoveryWorld(Start startWith) : start(startWith) {
        fake.interfaces = {test::OtherDevice(Keyboard, 0x046D, 0xC31C), test::AdapterInterface(FirstAdapter),
                           test::AdapterInterface(LastAdapter)};
        unit.StartUp();
        if (start == Start::Open) {
            EXPECT_TRUE(unit.Open());
            previousHandle = state.DeviceHandle;
        }
        state.DevicePath = EarlierPath;
        messages.shown.clear();
    }

    // Nothing obtained from the platform outlives the call but the
    // connection's own handle.
    void ExpectEverythingReleased() const {
        EXPECT_EQ(fake.liveSets, 0);
        EXPECT_EQ(fake.livePreparsedData, 0);
        if (state.DeviceOpen) {
            EXPECT_EQ(fake.openHandles, std::set<DeviceHandle>{state.DeviceHandle});
        } else {
            EXPECT_TRUE(fake.openHandles.empty());
        }
    }

    Start start;
    FakeHidServices fake;
    FailingCall hid{fake};
    RecordingMessages messages;
    AdapterState state;
    I2C_Unit unit{state, hid, messages};
    DeviceHandle previousHandle = 0;
};

class DiscoveryFaults : public ::testing::TestWithParam<Start> {};

// The sweeps below rely on the table naming every call in order.
TEST_P(DiscoveryFaults, TableListsEveryCallAnOpenMakes) {
    DiscoveryWorld world(GetParam());
    world.hid.FailCall(0);
    ASSERT_TRUE(world.unit.Open());
    std::vector<std::string> expected;
    for (const auto& step : OpenSteps) expected.push_back(step.call);
    EXPECT_EQ(world.hid.log, expected);
}

TEST_P(DiscoveryFaults, PresentSurvivesEachCallFailing) {
    for (std::size_t n = 1; n <= DiscoverySteps; ++n) {
        const FailingStep& step = OpenSteps[n - 1];
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + step.call);
        DiscoveryWorld world(GetParam());
        world.hid.FailCall(n);

        EXPECT_EQ(world.unit.Present(), step.found);
        EXPECT_EQ(world.hid.log.at(n - 1), step.call);
        EXPECT_EQ(world.state.DevicePath, step.path);
        EXPECT_EQ(world.messages.shown, step.messages);
        // A discovery leaves the connection as it was.
        EXPECT_EQ(world.state.DeviceOpen, world.start == Start::Open);
        if (world.start == Start::Open) {
            EXPECT_EQ(world.state.DeviceHandle, world.previousHandle);
        }
        world.ExpectEverythingReleased();
    }
}

TEST_P(DiscoveryFaults, OpenSurvivesEachCallFailing) {
    for (std::size_t n = 1; n <= OpenSteps.size(); ++n) {
        const FailingStep& step = OpenSteps[n - 1];
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + step.call);
        DiscoveryWorld world(GetParam());
        world.hid.FailCall(n);

        const bool opened = world.unit.Open();
        EXPECT_EQ(world.hid.log.at(n - 1), step.call);
        EXPECT_EQ(opened, step.found && step.connects);
        EXPECT_EQ(world.unit.Opened(), opened);
        EXPECT_EQ(world.state.DevicePath, step.path);
        EXPECT_EQ(world.messages.shown, step.messages);
        if (opened) {
            EXPECT_EQ(world.hid.PathOf(world.state.DeviceHandle), step.path);
            EXPECT_EQ(world.state.InputReportLength, ReportLength);
            EXPECT_EQ(world.state.OutputReportLength, ReportLength);
        }
        if (!step.connects || (!opened && world.start == Start::Open)) {
            EXPECT_EQ(world.state.DeviceHandle, InvalidDeviceHandle);
        }
        // The earlier connection is gone whatever the outcome.
        if (world.start == Start::Open) {
            EXPECT_EQ(world.fake.openHandles.count(world.previousHandle), 0u);
        }
        world.ExpectEverythingReleased();
    }
}

INSTANTIATE_TEST_SUITE_P(FromEachState, DiscoveryFaults, ::testing::Values(Start::Closed, Start::Open),
                         [](const auto& instance) { return instance.param == Start::Open ? "WhileOpen" : "WhileClosed"; });

// Transfers on an open adapter with the standard chips; the n-th send or
// receive of the fake's life is the n-th piece, since opening sends nothing.
struct PieceFaults {
    PieceFaults() {
        fake.interfaces = {test::AdapterInterface("/dev/hidraw1")};
        unit.StartUp();
        EXPECT_TRUE(unit.Open());
    }

    FakeHidServices fake;
    RecordingMessages messages;
    AdapterState state;
    I2C_Unit unit{state, fake, messages};
};

enum class Fault { Send, Receive, Status };
constexpr Fault AllFaults[] = {Fault::Send, Fault::Receive, Fault::Status};
const char* Name(Fault fault) {
    return fault == Fault::Send ? "send" : fault == Fault::Receive ? "receive" : "status";
}

std::size_t Pieces(std::size_t count) { return (count + PieceSize - 1) / PieceSize; }

// Input report number `answer` (from 1) of a scripted read: status byte, then
// bytes that tell which answer and which position they came from.
std::vector<std::uint8_t> ScriptedAnswer(std::size_t answer, std::uint8_t status) {
    std::vector<std::uint8_t> report(ReportLength, 0);
    report[report::Status] = status;
    for (std::size_t i = 0; i < PieceSize; ++i) report[report::ReadData + i] = static_cast<std::uint8_t>(answer * 16 + i);
    return report;
}

// Arms the fault on piece k (from 1). A failing status comes from the
// adapter's k-th answer; the earlier ones are scripted as successes.
void ArmFault(FakeHidServices& fake, Fault fault, std::size_t k) {
    switch (fault) {
        case Fault::Send: fake.failingWrites.insert(k); break;
        case Fault::Receive: fake.failingReads.insert(k); break;
        case Fault::Status:
            for (std::size_t j = 1; j < k; ++j) fake.scriptedInputs.push_back({0x00, 0x00});
            fake.scriptedInputs.push_back({0x00, report::StatusFailed});
            break;
    }
}

TEST(PieceFaultsSweep, WriteStopsAtTheFailingPiece) {
    for (const std::size_t count : {20u, 255u}) {
        std::vector<std::uint8_t> data(count);
        for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i);
        for (const Fault fault : AllFaults) {
            for (std::size_t k = 1; k <= Pieces(count); ++k) {
                SCOPED_TRACE(std::to_string(count) + " bytes, " + Name(fault) + " fails on piece " + std::to_string(k));
                PieceFaults world;
                ArmFault(world.fake, fault, k);
                const std::vector<std::uint8_t> before = data;

                EXPECT_FALSE(world.unit.Write(EepromAddress, static_cast<std::uint8_t>(count), data.data(),
                                              static_cast<std::int32_t>(count) - 1));
                EXPECT_EQ(world.fake.Count("WriteReport"), k);
                EXPECT_EQ(world.fake.Count("ReadReport"), fault == Fault::Send ? k - 1 : k);
                // Pieces before the failing one went out whole and in order.
                const std::size_t sent = fault == Fault::Send ? k - 1 : k;
                ASSERT_EQ(world.fake.sentReports.size(), sent);
                for (std::size_t p = 0; p < sent; ++p) {
                    const auto& out = world.fake.sentReports[p];
                    const std::size_t length = std::min<std::size_t>(PieceSize, count - p * PieceSize);
                    EXPECT_EQ(out[report::Length], length);
                    EXPECT_TRUE(std::equal(out.begin() + report::Data, out.begin() + report::Data + length,
                                           data.begin() + p * PieceSize));
                }
                EXPECT_EQ(data, before);
                // The connection survives: the next write goes through.
                EXPECT_TRUE(world.unit.Opened());
                world.fake.scriptedInputs.clear();
                const std::uint8_t one = 0x00;
                EXPECT_TRUE(world.unit.Write(EepromAddress, 1, &one, 0));
            }
        }
    }
}

TEST(PieceFaultsSweep, ReadKeepsEarlierPiecesAndCopiesTheFailingOne) {
    constexpr std::uint8_t Untouched = 0xEE;
    for (const std::size_t count : {20u, 255u}) {
        const std::size_t pieces = Pieces(count);
        for (const Fault fault : AllFaults) {
            for (std::size_t k = 1; k <= pieces; ++k) {
                SCOPED_TRACE(std::to_string(count) + " bytes, " + Name(fault) + " fails on piece " + std::to_string(k));
                PieceFaults world;
                // Every answer is scripted, so each byte tells where it came from.
                for (std::size_t j = 1; j <= pieces; ++j) {
                    world.fake.scriptedInputs.push_back(ScriptedAnswer(j, j == k && fault == Fault::Status));
                }
                if (fault == Fault::Send) world.fake.failingWrites.insert(k);
                if (fault == Fault::Receive) world.fake.failingReads.insert(k);
                std::vector<std::uint8_t> data(count, Untouched);

                EXPECT_FALSE(world.unit.Read(EepromAddress, static_cast<std::uint8_t>(count), data.data(),
                                             static_cast<std::int32_t>(count) - 1));
                EXPECT_EQ(world.fake.Count("WriteReport"), k);
                EXPECT_EQ(world.fake.Count("ReadReport"), fault == Fault::Send ? k - 1 : k);

                // A failed send or receive leaves the previous answer in the
                // input report (zeros before the first), and that is what the
                // failing piece copies.
                const std::size_t failingPieceAnswer = fault == Fault::Status ? k : k - 1;
                std::vector<std::uint8_t> expected(count, Untouched);
                for (std::size_t p = 1; p <= k; ++p) {
                    const std::size_t answer = p < k ? p : failingPieceAnswer;
                    const std::size_t from = (p - 1) * PieceSize;
                    for (std::size_t i = 0; i < PieceSize && from + i < count; ++i) {
                        expected[from + i] = answer == 0 ? 0 : static_cast<std::uint8_t>(answer * 16 + i);
                    }
                }
                EXPECT_EQ(data, expected);
                EXPECT_TRUE(world.unit.Opened());
            }
        }
    }
}

// The staged variants stop at the same place and leave the staged count and
// the read position alone.
TEST(PieceFaultsSweep, StagedTransfersStopAtTheFailingPiece) {
    constexpr std::uint8_t Staged = 129;
    for (const Fault fault : AllFaults) {
        for (std::size_t k = 1; k <= Pieces(Staged); ++k) {
            SCOPED_TRACE(std::string(Name(fault)) + " fails on piece " + std::to_string(k));
            PieceFaults writer;
            for (std::uint8_t i = 0; i < Staged; ++i) writer.unit.FillBuffer(i);
            ArmFault(writer.fake, fault, k);
            EXPECT_FALSE(writer.unit.WriteWithBuffer(EepromAddress));
            EXPECT_EQ(writer.fake.Count("WriteReport"), k);
            EXPECT_EQ(writer.state.WriteCount, Staged);

            PieceFaults reader;
            reader.unit.GetBuffer();
            ArmFault(reader.fake, fault, k);
            EXPECT_FALSE(reader.unit.ReadWithBuffer(EepromAddress, Staged));
            EXPECT_EQ(reader.fake.Count("WriteReport"), k);
            EXPECT_EQ(reader.state.ReadPosition, 1);
        }
    }
}

// Reports too short for a full piece carry smaller pieces; when not even one
// data byte fits, the transfer fails without an exchange. Every piece must
// fit the reports, and the adapter must see the caller's bytes in order.
TEST(ShortReports, EveryPieceFitsTheAdaptersReports) {
    constexpr std::uint16_t Longest = 12;
    const std::vector<std::uint8_t> written = {0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto carried = [](const sim::Adapter& adapter) {
        std::vector<std::uint8_t> bytes;
        for (const auto& piece : adapter.Pieces()) bytes.insert(bytes.end(), piece.data.begin(), piece.data.end());
        return bytes;
    };
    for (std::uint16_t in = 0; in <= Longest; ++in) {
        for (std::uint16_t out = 0; out <= Longest; ++out) {
            SCOPED_TRACE("input length " + std::to_string(in) + ", output length " + std::to_string(out));
            FakeHidServices fake;
            fake.interfaces = {test::AdapterInterface("/dev/hidraw1", in, out)};
            sim::Adapter& adapter = *fake.interfaces[0].adapter;
            RecordingMessages messages;
            AdapterState state;
            I2C_Unit unit{state, fake, messages};
            unit.StartUp();
            ASSERT_TRUE(unit.Open());

            // A write needs room for data in the output report and the status
            // byte in the input report; a read needs the header out and data in.
            const std::size_t writeRoom = in > report::Status ? std::clamp(out - 3, 0, int{PieceSize}) : 0;
            const std::size_t readRoom = out > report::Length ? std::clamp(in - 3, 0, int{PieceSize}) : 0;

            EXPECT_EQ(unit.Write(EepromAddress, static_cast<std::uint8_t>(written.size()), written.data(),
                                 static_cast<std::int32_t>(written.size()) - 1),
                      writeRoom > 0);
            const std::size_t writePieces = writeRoom ? (written.size() + writeRoom - 1) / writeRoom : 0;
            ASSERT_EQ(fake.sentReports.size(), writePieces);
            for (std::size_t p = 0; p < writePieces; ++p) {
                EXPECT_EQ(fake.sentReports[p].size(), out);
                EXPECT_EQ(std::size_t{fake.sentReports[p][report::Length]},
                          std::min(writeRoom, written.size() - p * writeRoom));
            }
            EXPECT_EQ(carried(adapter), writeRoom ? written : std::vector<std::uint8_t>{});

            adapter.ClearPieces();
            fake.sentReports.clear();
            std::vector<std::uint8_t> back(written.size(), 0xEE);
            EXPECT_EQ(unit.Read(EepromAddress | 1, static_cast<std::uint8_t>(back.size()), back.data(),
                                static_cast<std::int32_t>(back.size()) - 1),
                      readRoom > 0);
            const std::size_t readPieces = readRoom ? (back.size() + readRoom - 1) / readRoom : 0;
            ASSERT_EQ(fake.sentReports.size(), readPieces);
            for (std::size_t p = 0; p < readPieces; ++p) {
                EXPECT_EQ(std::size_t{fake.sentReports[p][report::Length]},
                          std::min(readRoom, back.size() - p * readRoom));
            }
            EXPECT_EQ(carried(adapter), readRoom ? back : std::vector<std::uint8_t>{});
            if (readRoom == 0) {
                EXPECT_EQ(back, std::vector<std::uint8_t>(back.size(), 0xEE));
            }

            // An empty transfer succeeds whatever the lengths.
            EXPECT_TRUE(unit.Write(EepromAddress, 0, nullptr, -1));
            EXPECT_TRUE(unit.Read(EepromAddress, 0, nullptr, -1));
        }
    }
}

// The adapter answers with fewer bytes than its capabilities give; the
// platform pads the rest with zeros. A read piece that does not fit the
// answer fails, and its bytes come from this answer, never from an earlier,
// longer one still in the input report.
TEST(ShortReports, AnswerShorterThanTheInputReport) {
    struct Case {
        std::size_t answerLength;
        bool readSucceeds;
    };
    const Case cases[] = {{2, false}, {3, false}, {7, false}, {8, true}, {20, true}};
    // One piece: the word pointer, then five bytes stored from it.
    const std::vector<std::uint8_t> stored = {0x00, 1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE("answer of " + std::to_string(c.answerLength) + " bytes");
        FakeHidServices fake;
        test::FakeInterface adapter = test::AdapterInterface("/dev/hidraw1");
        adapter.adapter = std::make_shared<sim::Adapter>(c.answerLength);
        sim::AttachStandardChips(*adapter.adapter);
        fake.interfaces = {adapter};
        RecordingMessages messages;
        AdapterState state;
        I2C_Unit unit{state, fake, messages};
        unit.StartUp();
        ASSERT_TRUE(unit.Open());

        // Leaves 0xAA in every data byte of the input report.
        std::vector<std::uint8_t> full(ReportLength, 0xAA);
        full[report::Status] = 0;
        fake.scriptedInputs.push_back(full);
        std::uint8_t stale[6];
        ASSERT_TRUE(unit.Read(EepromAddress, 6, stale, 5));

        // Writes need only the status byte of the answer.
        ASSERT_TRUE(unit.Write(EepromAddress, static_cast<std::uint8_t>(stored.size()), stored.data(),
                               static_cast<std::int32_t>(stored.size()) - 1));
        ASSERT_TRUE(unit.Write(EepromAddress, 1, stored.data(), 0));
        std::uint8_t back[5] = {};
        EXPECT_EQ(unit.Read(EepromAddress, 5, back, 4), c.readSucceeds);
        const std::vector<std::uint8_t> expected =
            c.readSucceeds ? std::vector<std::uint8_t>(stored.begin() + 1, stored.end()) : std::vector<std::uint8_t>(5, 0);
        EXPECT_EQ(std::vector<std::uint8_t>(back, back + 5), expected);
        EXPECT_TRUE(unit.Opened());
    }
}

}  // namespace
}  // namespace mozavin
