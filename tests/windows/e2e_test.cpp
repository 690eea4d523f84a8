// SPDX-License-Identifier: MIT
// The DLL end to end on Windows: its real CreateFileA, WriteFile and ReadFile
// on device paths that are named pipes served by simulated adapters, found
// through stand-ins for HID.dll and SetupApi.dll that check every argument.
// The stand-ins are installed in the prefix's system directory with a native
// override for this program only (sim/windows/install_standins.sh), since the
// DLL loads HID.dll and SetupApi.dll from there alone. Boxes are read off the
// screen.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "box_reader.h"
#include "child_program.h"
#include "hid/windows/device_file.h"
#include "loaded_library.h"
#include "sim/windows/pipe_adapter.h"
#include "sim/windows/standins/standin_control.h"

namespace mozavin::wintest {
namespace {

using sim::DeviceIdentity;
using sim::PipeAdapter;

// The plain box's title: this program's file name, cut at the first dot,
// in lower case after the first letter.
constexpr const char* HostTitle = "i2c_windows_e2e";

std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

std::string ModuleFolder(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    const std::string text = path;
    return text.substr(0, text.find_last_of('\\'));
}

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The loaded stand-ins, reached through their test exports.
struct StandIns {
    StandIn_SetInterfacesFn SetInterfaces = nullptr;
    StandIn_LiveSetsFn LiveSets = nullptr;
    StandIn_LivePreparsedDataFn LivePreparsedData = nullptr;
    StandIn_TakeViolationsFn SetupViolations = nullptr;
    StandIn_TakeViolationsFn HidViolations = nullptr;
    StandIn_SetFlushQueueFailsFn SetFlushQueueFails = nullptr;

    // False unless the loaded HID.dll and SetupApi.dll are the stand-ins from
    // the system directory.
    bool Bind() {
        const HMODULE hid = GetModuleHandleA("hid.dll");
        const HMODULE setupApi = GetModuleHandleA("setupapi.dll");
        if (hid == nullptr || setupApi == nullptr) return false;
        if (ModuleFolder(hid) != SystemFolder() || ModuleFolder(setupApi) != SystemFolder()) return false;
        SetInterfaces = Export<StandIn_SetInterfacesFn>(setupApi, "StandIn_SetInterfaces");
        LiveSets = Export<StandIn_LiveSetsFn>(setupApi, "StandIn_LiveSets");
        SetupViolations = Export<StandIn_TakeViolationsFn>(setupApi, "StandIn_SetupViolations");
        LivePreparsedData = Export<StandIn_LivePreparsedDataFn>(hid, "StandIn_LivePreparsedData");
        HidViolations = Export<StandIn_TakeViolationsFn>(hid, "StandIn_HidViolations");
        SetFlushQueueFails = Export<StandIn_SetFlushQueueFailsFn>(hid, "StandIn_SetFlushQueueFails");
        return SetInterfaces && LiveSets && SetupViolations && LivePreparsedData && HidViolations &&
               SetFlushQueueFails;
    }

    std::string Violations() const {
        char text[4096];
        SetupViolations(text, sizeof(text));
        std::string all = text;
        HidViolations(text, sizeof(text));
        return all + text;
    }
};

StandInInterface Interface(const std::string& path, StandInDetail detail = StandInDetailReadable) {
    StandInInterface entry{};
    path.copy(entry.path, sizeof(entry.path) - 1);
    entry.detail = detail;
    return entry;
}

std::vector<std::size_t> PieceLengths(const std::vector<sim::Piece>& pieces) {
    std::vector<std::size_t> lengths;
    for (const sim::Piece& piece : pieces) lengths.push_back(piece.data.size());
    return lengths;
}

std::vector<std::uint8_t> Joined(const std::vector<sim::Piece>& pieces) {
    std::vector<std::uint8_t> bytes;
    for (const sim::Piece& piece : pieces) bytes.insert(bytes.end(), piece.data.begin(), piece.data.end());
    return bytes;
}

std::vector<std::uint8_t> Counting(std::size_t count, std::uint8_t first = 1) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

struct ExpectedBox {
    enum Kind { Plain, Error } kind;
    std::string text;
};

class WindowsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = std::make_unique<LoadedLibrary>();
        ASSERT_TRUE(library_->Complete()) << "MOZAVIN_I2C_USB.dll or one of its exports is missing";
        ASSERT_TRUE(standIns_.Bind()) << "HID.dll and SetupApi.dll are not the stand-ins of the system directory";
        standIns_.SetInterfaces(nullptr, 0, 0);
        standIns_.SetFlushQueueFails(0);
        ASSERT_EQ(standIns_.Violations(), "");
        ASSERT_TRUE(watcher_.Take().empty()) << "the load showed a box";
    }

    void TearDown() override {
        if (library_ && library_->Complete()) {
            library_->Close();
            library_.reset();
            EXPECT_EQ(standIns_.Violations(), "");
            EXPECT_EQ(standIns_.LiveSets(), 0) << "a device set was not destroyed";
            EXPECT_EQ(standIns_.LivePreparsedData(), 0) << "parser data was not freed";
        }
        for (const auto& adapter : adapters_) {
            EXPECT_EQ(adapter->Problems(), std::vector<std::string>{}) << adapter->Path();
        }
        ExpectBoxes({});
    }

    PipeAdapter& AddAdapter(DeviceIdentity identity = {}) {
        static int serial = 0;
        const std::string name = "mozavin-sim-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        adapters_.push_back(std::make_unique<PipeAdapter>(name, identity));
        return *adapters_.back();
    }

    void List(const std::vector<StandInInterface>& interfaces, bool classDevsFail = false) {
        standIns_.SetInterfaces(interfaces.data(), static_cast<int>(interfaces.size()), classDevsFail);
    }

    // The adapter alone, open.
    PipeAdapter& OpenOne(DeviceIdentity identity = {}) {
        PipeAdapter& adapter = AddAdapter(identity);
        List({Interface(adapter.Path())});
        EXPECT_EQ(library_->Open(), 1);
        return adapter;
    }

    // The boxes shown since the last check, as the user saw them.
    void ExpectBoxes(const std::vector<ExpectedBox>& expected) {
        const std::vector<SeenBox> seen = watcher_.Take();
        std::string shown;
        for (const SeenBox& box : seen) shown += "[" + box.title + ": " + box.text + "] ";
        ASSERT_EQ(seen.size(), expected.size()) << "boxes shown: " << shown;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const bool error = expected[i].kind == ExpectedBox::Error;
            EXPECT_EQ(seen[i].text, expected[i].text);
            EXPECT_EQ(seen[i].title, error ? "Error" : HostTitle);
            EXPECT_EQ(seen[i].icon, error ? LoadIconA(nullptr, IDI_ERROR) : nullptr) << seen[i].text;
            EXPECT_EQ(seen[i].buttons, std::vector<std::string>{"OK"}) << seen[i].text;
        }
    }

    BoxWatcher watcher_;
    StandIns standIns_;
    std::vector<std::unique_ptr<PipeAdapter>> adapters_;
    std::unique_ptr<LoadedLibrary> library_;
};

TEST_F(WindowsEndToEnd, StartsClosedWithZeroedBuffers) {
    EXPECT_EQ(library_->Opened(), 0);
    EXPECT_EQ(library_->GetBuffer(), 0);
    std::uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(library_->Write(0xA0, 3, data, 2), 0);
    EXPECT_EQ(library_->WriteWithBuffer(0xA0), 0);
}

TEST_F(WindowsEndToEnd, NothingFoundWithoutInterfacesOrWithoutADeviceSet) {
    for (const bool classDevsFail : {false, true}) {
        SCOPED_TRACE(classDevsFail ? "no device set" : "no interfaces");
        List({}, classDevsFail);
        EXPECT_EQ(library_->Present(), 0);
        EXPECT_EQ(library_->Open(), 0);
        EXPECT_EQ(library_->Opened(), 0);
        EXPECT_EQ(standIns_.LiveSets(), 0);
    }
}

TEST_F(WindowsEndToEnd, OnlyVendorAndProductIdentifyTheAdapter) {
    struct Case {
        std::uint16_t vendorId, productId, version;
        bool found;
    } const cases[] = {
        {0x0451, 0x3411, 0x0100, true},  {0x0451, 0x3411, 0x9999, true}, {0x0451, 0x3412, 0x0100, false},
        {0x0450, 0x3411, 0x0100, false}, {0x3411, 0x0451, 0x0100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendorId << ":" << c.productId);
        PipeAdapter& device = AddAdapter({c.vendorId, c.productId, c.version});
        List({Interface(device.Path())});
        EXPECT_EQ(library_->Present(), c.found ? 1 : 0);
        EXPECT_TRUE(device.WaitForOpenConnections(0)) << "the inspection handle stays open";
        EXPECT_EQ(device.ConnectionsMade(), 1);
    }
}

// Every present interface is inspected once, each skipped or refused one in
// its own way, and the inspection handles are all closed again.
TEST_F(WindowsEndToEnd, DiscoveryInspectsEveryInterfaceAndSkipsTheUnusable) {
    PipeAdapter& other = AddAdapter({0x1234, 0x5678});
    PipeAdapter& unidentified = AddAdapter({.attributesReadable = false});
    // Adapters behind interfaces whose detail cannot be read: never opened.
    PipeAdapter& behindSizeError = AddAdapter();
    PipeAdapter& behindZeroSize = AddAdapter();
    PipeAdapter& behindDetailError = AddAdapter();
    PipeAdapter& adapter = AddAdapter();
    List({
        Interface(other.Path()),
        Interface("\\\\.\\pipe\\mozavin-sim-nothing-here"),
        Interface(behindSizeError.Path(), StandInSizeQueryOtherError),
        Interface(unidentified.Path()),
        Interface(behindZeroSize.Path(), StandInSizeQueryZero),
        Interface(behindDetailError.Path(), StandInDetailQueryFails),
        Interface(adapter.Path()),
    });
    EXPECT_EQ(library_->Present(), 1);
    ExpectBoxes({{ExpectedBox::Plain, "Device cannot be identified!"}});
    for (PipeAdapter* device : {&other, &unidentified, &adapter}) {
        EXPECT_EQ(device->ConnectionsMade(), 1) << device->Path();
        EXPECT_TRUE(device->WaitForOpenConnections(0)) << device->Path();
    }
    for (PipeAdapter* device : {&behindSizeError, &behindZeroSize, &behindDetailError}) {
        EXPECT_EQ(device->ConnectionsMade(), 0) << device->Path();
    }

    // The open runs the discovery again, box included, and opens the adapter.
    EXPECT_EQ(library_->Open(), 1);
    ExpectBoxes({{ExpectedBox::Plain, "Device cannot be identified!"}});
    EXPECT_TRUE(adapter.WaitForOpenConnections(1));
    EXPECT_TRUE(unidentified.WaitForOpenConnections(0));
}

TEST_F(WindowsEndToEnd, OfTwoAdaptersTheOneEnumeratedLaterIsOpened) {
    PipeAdapter& first = AddAdapter();
    PipeAdapter& later = AddAdapter();
    List({Interface(first.Path()), Interface(later.Path())});
    ASSERT_EQ(library_->Open(), 1);
    const std::uint8_t value = 0x5A;
    EXPECT_EQ(library_->Write(0x4E, 1, &value, 0), 1);
    EXPECT_TRUE(first.Pieces().empty());
    ASSERT_EQ(later.Pieces().size(), 1u);
    EXPECT_TRUE(first.WaitForOpenConnections(0));
    EXPECT_TRUE(later.WaitForOpenConnections(1));
}

TEST_F(WindowsEndToEnd, AFailedOpenShowsTheSystemTextInTheErrorBox) {
    // Opened once for the inspection; every open after that finds the pipe
    // busy (ERROR_PIPE_BUSY, 231), whose system text is "Pipe busy.\r\n".
    PipeAdapter& adapter = AddAdapter({.opensAllowed = 1});
    List({Interface(adapter.Path())});
    EXPECT_EQ(library_->Open(), 0);
    ExpectBoxes({{ExpectedBox::Error, "Opening device Error : \r\nPipe busy"}});
    EXPECT_EQ(library_->Opened(), 0);
    std::uint8_t data[1] = {0};
    EXPECT_EQ(library_->Read(0xA1, 1, data, 0), 0);
}

TEST_F(WindowsEndToEnd, ReportsLongerThan201BytesAreRefused) {
    struct Case {
        std::uint16_t output, input;
        std::vector<ExpectedBox> boxes;
    } const cases[] = {
        {201, 201, {}},
        {202, 65, {{ExpectedBox::Plain, "Not enough room to store outgoing reports!"}}},
        {65, 202, {{ExpectedBox::Plain, "Not enough room to store incoming reports!"}}},
        {202, 202,
         {{ExpectedBox::Plain, "Not enough room to store outgoing reports!"},
          {ExpectedBox::Plain, "Not enough room to store incoming reports!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "output " << c.output << ", input " << c.input);
        PipeAdapter& adapter = AddAdapter({.inputReportLength = c.input, .outputReportLength = c.output});
        List({Interface(adapter.Path())});
        const bool accepted = c.boxes.empty();
        EXPECT_EQ(library_->Open(), accepted ? 1 : 0);
        ExpectBoxes(c.boxes);
        EXPECT_EQ(library_->Opened(), accepted ? 1 : 0);
        EXPECT_TRUE(adapter.WaitForOpenConnections(accepted ? 1 : 0));
        if (accepted) {
            const std::uint8_t value = 7;
            EXPECT_EQ(library_->Write(0xA0, 1, &value, 0), 1);
            ASSERT_EQ(adapter.OutputReports().size(), 1u);
            EXPECT_EQ(adapter.OutputReports()[0].size(), 201u);
        }
        library_->Close();
    }
}

TEST_F(WindowsEndToEnd, TransfersAreCutIntoPiecesOfSix) {
    struct Case {
        std::uint8_t count;
        std::vector<std::size_t> pieces;
    };
    std::vector<std::size_t> pieces255(42, 6);
    pieces255.push_back(3);
    const Case cases[] = {{1, {1}}, {6, {6}}, {7, {6, 1}}, {13, {6, 6, 1}}, {255, pieces255}};
    PipeAdapter& adapter = OpenOne();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << int{c.count});
        // To the EEPROM: its first byte is the word pointer, 0.
        std::vector<std::uint8_t> data = Counting(c.count, 0);
        adapter.ClearPieces();
        EXPECT_EQ(library_->Write(0xA1, c.count, data.data(), c.count - 1), 1);
        EXPECT_EQ(PieceLengths(adapter.Pieces()), c.pieces);
        EXPECT_EQ(Joined(adapter.Pieces()), data);
        for (const sim::Piece& piece : adapter.Pieces()) EXPECT_EQ(piece.addressByte, 0xA0);

        // A read hands over the chip's bytes in order, from every piece.
        const std::uint8_t pointer = 0;
        ASSERT_EQ(library_->Write(0xA0, 1, &pointer, 0), 1);
        adapter.ClearPieces();
        std::vector<std::uint8_t> read(c.count, 0xEE);
        EXPECT_EQ(library_->Read(0xA0, c.count, read.data(), c.count - 1), 1);
        EXPECT_EQ(PieceLengths(adapter.Pieces()), c.pieces);
        for (const sim::Piece& piece : adapter.Pieces()) EXPECT_EQ(piece.addressByte, 0xA1);
        EXPECT_EQ(read, Joined(adapter.Pieces()));
    }
}

TEST_F(WindowsEndToEnd, AShortPieceSendsTheTailOfTheLongerPieceBeforeIt) {
    PipeAdapter& adapter = OpenOne();
    const std::vector<std::uint8_t> data = Counting(8);
    ASSERT_EQ(library_->Write(0x4E, 8, data.data(), 7), 1);
    const auto reports = adapter.OutputReports();
    ASSERT_EQ(reports.size(), 2u);
    const std::vector<std::uint8_t> first(reports[0].begin(), reports[0].begin() + 9);
    const std::vector<std::uint8_t> second(reports[1].begin(), reports[1].begin() + 9);
    EXPECT_EQ(first, (std::vector<std::uint8_t>{0x00, 0x4E, 6, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(second, (std::vector<std::uint8_t>{0x00, 0x4E, 2, 7, 8, 3, 4, 5, 6}));
}

TEST_F(WindowsEndToEnd, TheStatusBitEndsATransferAfterItsPiece) {
    PipeAdapter& adapter = OpenOne();
    // The sensor takes the first piece (configuration register) and refuses
    // the second (a write to the read-only temperature register).
    std::vector<std::uint8_t> data(13, 0);
    data[0] = 1;
    EXPECT_EQ(library_->Write(0x90, 13, data.data(), 12), 0);
    EXPECT_EQ(PieceLengths(adapter.Pieces()), (std::vector<std::size_t>{6, 6}));

    adapter.ClearPieces();
    std::uint8_t read[12] = {};
    EXPECT_EQ(library_->Read(0x20, 12, read, 11), 0);  // no chip answers there
    EXPECT_EQ(adapter.Pieces().size(), 1u);
    EXPECT_EQ(library_->Opened(), 1);
}

TEST_F(WindowsEndToEnd, StagedBytesAreSentAndReadBytesHandedOutOneByOne) {
    PipeAdapter& adapter = OpenOne();
    library_->ClearWriteBuffer();
    EXPECT_EQ(library_->WriteWithBuffer(0x4E), 1);
    EXPECT_TRUE(adapter.Pieces().empty());

    // Word pointer 0x10, then two bytes.
    for (const std::uint8_t value : {0x10, 0xAB, 0xCD}) library_->FillBuffer(value);
    EXPECT_EQ(library_->WriteWithBuffer(0xA0), 1);
    EXPECT_EQ(library_->WriteWithBuffer(0xA0), 1);
    library_->FillBuffer(0xEF);
    EXPECT_EQ(library_->WriteWithBuffer(0xA0), 1);
    const auto pieces = adapter.Pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].data, (std::vector<std::uint8_t>{0x10, 0xAB, 0xCD}));
    EXPECT_EQ(pieces[1].data, pieces[0].data);
    EXPECT_EQ(pieces[2].data, (std::vector<std::uint8_t>{0x10, 0xAB, 0xCD, 0xEF}));

    const std::uint8_t pointer = 0x10;
    ASSERT_EQ(library_->Write(0xA0, 1, &pointer, 0), 1);
    EXPECT_EQ(library_->ReadWithBuffer(0xA1, 3), 1);
    library_->ClearReadPointer();
    EXPECT_EQ(library_->GetBuffer(), 0xAB);
    EXPECT_EQ(library_->GetBuffer(), 0xCD);
    EXPECT_EQ(library_->GetBuffer(), 0xEF);
}

TEST_F(WindowsEndToEnd, AFullStagingBufferTakes22Exchanges) {
    PipeAdapter& adapter = OpenOne();
    library_->ClearWriteBuffer();
    for (int i = 0; i < 129; ++i) library_->FillBuffer(static_cast<std::uint8_t>(i));
    EXPECT_EQ(library_->WriteWithBuffer(0xA0), 1);
    const auto lengths = PieceLengths(adapter.Pieces());
    ASSERT_EQ(lengths.size(), 22u);
    EXPECT_EQ(lengths.back(), 3u);
    EXPECT_EQ(Joined(adapter.Pieces()), Counting(129, 0));
}

TEST_F(WindowsEndToEnd, OpeningAgainClosesTheFirstHandle) {
    PipeAdapter& adapter = OpenOne();
    EXPECT_EQ(library_->Open(), 1);
    EXPECT_TRUE(adapter.WaitForOpenConnections(1));
    library_->Close();
    EXPECT_TRUE(adapter.WaitForOpenConnections(0));
    EXPECT_EQ(library_->Opened(), 0);
    const std::uint8_t value = 1;
    EXPECT_EQ(library_->Write(0xA0, 1, &value, 0), 0);
}

TEST_F(WindowsEndToEnd, DiscoveryWhileOpenLeavesTheConnectionAlone) {
    PipeAdapter& opened = OpenOne();
    PipeAdapter& later = AddAdapter();
    List({Interface(opened.Path()), Interface(later.Path())});
    EXPECT_EQ(library_->Present(), 1);
    const std::uint8_t value = 3;
    EXPECT_EQ(library_->Write(0x4E, 1, &value, 0), 1);
    EXPECT_EQ(opened.Pieces().size(), 1u);
    EXPECT_TRUE(later.Pieces().empty());
    EXPECT_TRUE(later.WaitForOpenConnections(0));
}

TEST_F(WindowsEndToEnd, UnloadingLeavesTheConnectionOpen) {
    PipeAdapter& adapter = OpenOne();
    library_.reset();
    EXPECT_FALSE(adapter.WaitForOpenConnections(0, std::chrono::milliseconds(500)));
    EXPECT_EQ(standIns_.Violations(), "");
}

TEST_F(WindowsEndToEnd, AnUnpluggedAdapterFailsItsTransfersAndTheNextOpen) {
    PipeAdapter& adapter = OpenOne();
    adapter.Unplug();
    std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(library_->Write(0xA0, 4, data, 3), 0);
    EXPECT_EQ(library_->Read(0xA1, 4, data, 3), 0);
    EXPECT_EQ(library_->Opened(), 1);
    // Still listed, but its path no longer opens: skipped without a box.
    EXPECT_EQ(library_->Open(), 0);
    EXPECT_EQ(library_->Opened(), 0);
}

// ---------------------------------------------------------------- guarantees

// One of the library's settings, for one test; the library reads it through
// the C runtime that it shares with this program.
class Setting {
public:
    Setting(const char* name, const std::string& value) : name_(name) { _putenv_s(name, value.c_str()); }
    ~Setting() { _putenv_s(name_, ""); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const char* name_;
};

constexpr const char* TimeoutVariable = "MOZAVIN_I2C_USB_TIMEOUT_MS";
// Far beyond any time-out of these tests: a call that takes longer hangs.
constexpr auto HangBound = std::chrono::seconds(20);

using Clock = std::chrono::steady_clock;

// The bytes of the sensor's temperature register, and of the expander's
// port after 0x5A was written to it: two chips that answer differently.
constexpr std::uint8_t SensorRead = 0x91;
constexpr std::uint8_t ExpanderRead = 0x4F;
constexpr std::uint8_t ExpanderValue = 0x5A;

// A read piece's input report that no piece asked for: status ok, data 0x77.
std::vector<std::uint8_t> StrayReport() {
    std::vector<std::uint8_t> report(sim::DefaultReportLength, 0x77);
    report[report::ReportId] = 0;
    report[report::Status] = 0;
    return report;
}

class WindowsGuarantees : public WindowsEndToEnd {
protected:
    // The sensor's two bytes, read with nobody else on the adapter.
    std::vector<std::uint8_t> SensorBytes() {
        std::vector<std::uint8_t> bytes(2, 0);
        EXPECT_EQ(library_->Read(SensorRead, 2, bytes.data(), 1), 1);
        return bytes;
    }

    // Waits until the adapter has received count output reports in all.
    static bool WaitForOutputReports(const PipeAdapter& adapter, std::size_t count) {
        const auto end = Clock::now() + HangBound;
        while (adapter.OutputReports().size() < count) {
            if (Clock::now() > end) return false;
            Sleep(10);
        }
        return true;
    }
};

TEST_F(WindowsGuarantees, ASilentAdapterFailsEachPieceWithinTheTimeOutAndAnswersOnceAwake) {
    const Setting timeout(TimeoutVariable, "300");
    PipeAdapter& adapter = OpenOne();
    const std::vector<std::uint8_t> expected = SensorBytes();
    const struct {
        const char* what;
        bool write;
    } cases[] = {{"read", false}, {"write", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adapter.SetSilent(true);
        std::uint8_t bytes[2] = {ExpanderValue, 0};
        const auto start = Clock::now();
        const int result =
            c.write ? library_->Write(0x4E, 1, bytes, 0) : library_->Read(SensorRead, 2, bytes, 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
        EXPECT_LT(Clock::now() - start, HangBound);
        EXPECT_EQ(library_->Opened(), 1);

        adapter.SetSilent(false);
        EXPECT_EQ(SensorBytes(), expected);
    }
}

// The answer that comes after its piece has failed is not taken for the
// next piece's. It comes half the time-out after the time-out, before the
// next piece's own slow answer would if that piece were sent at once.
TEST_F(WindowsGuarantees, ALateAnswerIsNotTakenForTheNextPiece) {
    const Setting timeout(TimeoutVariable, "1000");
    PipeAdapter& adapter = OpenOne();
    ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
    adapter.DelayAnswers({std::chrono::milliseconds(1500), std::chrono::milliseconds(700)});
    std::uint8_t sensor[2] = {};
    EXPECT_EQ(library_->Read(SensorRead, 2, sensor, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    std::uint8_t port = 0;
    EXPECT_EQ(library_->Read(ExpanderRead, 1, &port, 0), 1);
    EXPECT_EQ(port, ExpanderValue);
}

// Another program's piece times out and that program ends; its answer comes
// after this program has taken the turn, before this program's own slow
// answer would if its piece were sent at once, and is not taken for it.
TEST_F(WindowsGuarantees, AnotherProgramsLateAnswerIsNotTakenForThisProgramsPiece) {
    const Setting timeout(TimeoutVariable, "3000");
    PipeAdapter& adapter = OpenOne();
    ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
    adapter.DelayAnswers({std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
    const std::size_t before = adapter.OutputReports().size();
    ChildProgram other("--timeout 300 get 0x48 0x00", adapter.Path());
    ASSERT_TRUE(other.Started());
    EXPECT_NE(other.Wait(20000), 0u) << "the other program's piece did not time out: " << other.Output();
    ASSERT_EQ(adapter.OutputReports().size(), before + 1) << other.Output();

    std::uint8_t port = 0;
    EXPECT_EQ(library_->Read(ExpanderRead, 1, &port, 0), 1);
    EXPECT_EQ(port, ExpanderValue);
}

// How late the answers come in the cases below, against the time-out of the
// piece that times out.
struct Lateness {
    const char* what;
    int timeoutMs;
    int lateMs;
};
constexpr Lateness Latenesses[] = {{"1.5 times the time-out", 400, 600}, {"3 times the time-out", 400, 1200}};

// A write times out on an adapter whose answers come late; this program
// closes the adapter and opens it again with a longer time-out: the late
// answer, which still reaches the new handle's queue or has come already,
// is never taken for the next read's. The read's own answer comes as late,
// after the write's.
TEST_F(WindowsGuarantees, ALateAnswerIsNotTakenAfterCloseAndOpen) {
    for (const Lateness& c : Latenesses) {
        SCOPED_TRACE(c.what);
        PipeAdapter& adapter = OpenOne();
        ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
        {
            const Setting timeout(TimeoutVariable, std::to_string(c.timeoutMs));
            ASSERT_EQ(library_->Open(), 1);
            adapter.DelayAnswers({std::chrono::milliseconds(c.lateMs), std::chrono::milliseconds(c.lateMs)});
            EXPECT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
            library_->Close();
        }
        const Setting timeout(TimeoutVariable, std::to_string(4 * c.lateMs));
        ASSERT_EQ(library_->Open(), 1);
        std::uint8_t port = 0;
        EXPECT_EQ(library_->Read(ExpanderRead, 1, &port, 0), 1);
        EXPECT_EQ(port, ExpanderValue);
        library_->Close();
    }
}

// A write of this program times out and this program stays on the adapter;
// another program opens it after the time-out, while the late answer may
// still be on its way, and reads: it never takes that answer for its own.
TEST_F(WindowsGuarantees, ALateAnswerIsNotTakenByAProgramThatOpensAfterTheTimeOut) {
    for (const Lateness& c : Latenesses) {
        SCOPED_TRACE(c.what);
        PipeAdapter& adapter = OpenOne();
        ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
        const Setting timeout(TimeoutVariable, std::to_string(c.timeoutMs));
        ASSERT_EQ(library_->Open(), 1);
        adapter.DelayAnswers({std::chrono::milliseconds(c.lateMs), std::chrono::milliseconds(c.lateMs)});
        const auto timedOutAt = std::chrono::steady_clock::now();
        std::thread write([&] { EXPECT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 0); });
        // Started as the write waits: it opens after the time-out, while
        // this program still waits for the late answer or just after.
        Sleep(static_cast<DWORD>(c.timeoutMs / 2));
        ChildProgram other("--timeout " + std::to_string(4 * c.lateMs) + " get 0x27", adapter.Path());
        ASSERT_TRUE(other.Started());
        write.join();
        EXPECT_EQ(other.Wait(20000), 0u) << other.Output();
        EXPECT_EQ(other.Output().substr(0, 4), "0x5a") << other.Output();
        std::printf("the other program ended %lld ms after the write began\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - timedOutAt)
                                               .count()));
        library_->Close();
    }
}

// A read that waits between exchanges belongs to the thread that made the
// last one, and ends with it; the next thread's transfers go on all the same.
TEST_F(WindowsGuarantees, TransfersGoOnFromAnotherThreadAfterTheLastOneEnded) {
    OpenOne();
    const std::vector<std::uint8_t> expected = SensorBytes();
    for (int thread = 0; thread < 3; ++thread) {
        SCOPED_TRACE(thread);
        std::vector<std::uint8_t> bytes(2, 0);
        int result = 0;
        std::thread([&] { result = library_->Read(SensorRead, 2, bytes.data(), 1); }).join();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(bytes, expected);
    }
    EXPECT_EQ(SensorBytes(), expected);
}

// Reports that answer nothing (another program's answers, as the HID class
// driver hands every report to every handle) are dropped before each piece,
// through HID.dll where it can, else by reading them.
TEST_F(WindowsGuarantees, StrayReportsAreDroppedBeforeEachPiece) {
    for (const bool flushFails : {false, true}) {
        SCOPED_TRACE(flushFails ? "HidD_FlushQueue fails" : "HidD_FlushQueue drops them");
        standIns_.SetFlushQueueFails(flushFails ? 1 : 0);
        PipeAdapter& adapter = OpenOne();
        ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
        for (const int strays : {1, 3}) {
            for (int i = 0; i < strays; ++i) adapter.SendInputReport(StrayReport());
            std::uint8_t port[2] = {};
            EXPECT_EQ(library_->Read(ExpanderRead, 2, port, 1), 1) << strays << " stray reports";
            EXPECT_EQ(port[0], ExpanderValue) << strays << " stray reports";
        }
        library_->Close();
    }
}

// Another program reads another chip through the same adapter all along:
// each transfer waits for its turn, and takes only its own answers, whether
// HID.dll drops the stray reports or they are read away, and also when each
// answer reaches the other program's queue only well after the asker has
// had it and left the turn (a class driver that fills the queues in turn).
TEST_F(WindowsGuarantees, TwoProgramsOnOneAdapterNeverGetEachOthersAnswers) {
    // Each answer costs the gap here: fewer readings then.
    const struct {
        const char* what;
        bool flushFails;
        std::chrono::milliseconds gap;
        int readings;
    } cases[] = {
        {"HidD_FlushQueue drops them", false, {}, 200},
        {"HidD_FlushQueue fails", true, {}, 200},
        {"HidD_FlushQueue fails, queues filled in turn", true, std::chrono::milliseconds(15), 50},
        {"HidD_FlushQueue drops them, queues filled in turn", false, std::chrono::milliseconds(15), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standIns_.SetFlushQueueFails(c.flushFails ? 1 : 0);
        PipeAdapter& adapter = OpenOne();
        adapter.SetDeliveryGap(c.gap);
        const std::vector<std::uint8_t> expected = SensorBytes();
        ChildProgram other("--timeout 5000 watch --interval 0 --csv 0x27 0x5a " + std::to_string(c.readings),
                           adapter.Path());
        ASSERT_TRUE(other.Started());

        int reads = 0;
        int wrong = 0;
        int failed = 0;
        DWORD lastError = 0;
        const auto end = Clock::now() + std::chrono::seconds(60);
        while ((other.Running() || reads < 100) && Clock::now() < end) {
            std::uint8_t bytes[2] = {};
            if (library_->Read(SensorRead, 2, bytes, 1) != 1) {
                ++failed;
                lastError = GetLastError();
            } else if (std::vector<std::uint8_t>(bytes, bytes + 2) != expected) {
                ++wrong;
            }
            ++reads;
        }
        EXPECT_EQ(other.Wait(20000), 0u) << other.Output();
        EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
        EXPECT_EQ(failed, 0) << "of " << reads << " reads, the last with error " << lastError;

        // After the header, one reading a line: "TIME,VALUE".
        const std::string& out = other.Output();
        int lines = 0;
        int otherWrong = 0;
        for (std::size_t start = out.find('\n') + 1; start < out.size();) {
            const std::size_t endOfLine = out.find('\n', start);
            const std::string line = out.substr(start, endOfLine - start);
            ++lines;
            if (line.substr(line.find(',') + 1) != std::to_string(ExpanderValue)) ++otherWrong;
            start = endOfLine == std::string::npos ? out.size() : endOfLine + 1;
        }
        EXPECT_EQ(lines, c.readings) << out;
        EXPECT_EQ(otherWrong, 0) << "of " << lines << " readings of the other program";
        library_->Close();
    }
}

// A program that holds the adapter past the time-out makes the transfer
// fail as busy; one that ended while holding it leaves it free.
TEST_F(WindowsGuarantees, AnAdapterHeldByAnotherProgramIsBusyUntilItsTurnIsLeft) {
    const Setting timeout(TimeoutVariable, "300");
    PipeAdapter& adapter = OpenOne();
    const std::vector<std::uint8_t> expected = SensorBytes();
    adapter.SetSilent(true);
    const std::size_t before = adapter.OutputReports().size();
    // No time-out: it holds the adapter until it is ended.
    ChildProgram holder("--timeout 0 get 0x48 0x00", adapter.Path());
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(WaitForOutputReports(adapter, before + 1)) << "the other program sent nothing";

    std::uint8_t bytes[2] = {};
    const auto start = Clock::now();
    EXPECT_EQ(library_->Read(SensorRead, 2, bytes, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_LT(Clock::now() - start, HangBound);

    holder.Kill();
    adapter.SetSilent(false);
    EXPECT_EQ(SensorBytes(), expected);
}

// True when the object's access list lets every authenticated user (every
// local user, the system's services included) in.
bool EveryUserMayUse(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users);
    bool allowed = false;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !allowed; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        allowed = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                  EqualSid(const_cast<DWORD*>(&ace->SidStart), users) &&
                  (ace->Mask & (GENERIC_ALL | SYNCHRONIZE)) != 0;
    }
    FreeSid(users);
    LocalFree(descriptor);
    return allowed;
}

// The adapter's turn and its counts are named objects that every local
// user may use. Where the counts cannot be made in the global namespace
// (here: a mutex holds their name), both go to the session's namespace
// together; where they cannot be had at all, transfers fail with a cause
// rather than run without the turn.
TEST_F(WindowsGuarantees, TheTurnAndTheCountsLiveTogetherOrTransfersFail) {
    using win32::ObjectScope;
    const struct {
        const char* what;
        std::vector<ObjectScope> taken;
        std::optional<ObjectScope> lives;
    } cases[] = {
        {"both namespaces free", {}, ObjectScope::Global},
        {"the global name taken", {ObjectScope::Global}, ObjectScope::Session},
        {"both names taken", {ObjectScope::Global, ObjectScope::Session}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeAdapter& adapter = AddAdapter();
        List({Interface(adapter.Path())});
        std::vector<HANDLE> squatters;
        for (const ObjectScope scope : c.taken) {
            squatters.push_back(CreateMutexA(nullptr, FALSE, win32::CountsName(adapter.Path(), scope).c_str()));
            ASSERT_NE(squatters.back(), nullptr);
        }
        ASSERT_EQ(library_->Open(), 1);
        const int wrote = library_->Write(0x4E, 1, &ExpanderValue, 0);
        if (!c.lives) {
            EXPECT_EQ(wrote, 0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
            EXPECT_TRUE(adapter.OutputReports().empty()) << "a piece went without the turn";
        } else {
            EXPECT_EQ(wrote, 1);
            const ObjectScope other = *c.lives == ObjectScope::Global ? ObjectScope::Session : ObjectScope::Global;
            const HANDLE turn =
                OpenMutexA(SYNCHRONIZE | READ_CONTROL, FALSE, win32::TurnName(adapter.Path(), *c.lives).c_str());
            const HANDLE counts = OpenFileMappingA(FILE_MAP_READ | READ_CONTROL, FALSE,
                                                   win32::CountsName(adapter.Path(), *c.lives).c_str());
            EXPECT_NE(turn, nullptr);
            EXPECT_NE(counts, nullptr);
            const HANDLE strayTurn = OpenMutexA(SYNCHRONIZE, FALSE, win32::TurnName(adapter.Path(), other).c_str());
            EXPECT_EQ(strayTurn, nullptr) << "the turn is not where the counts are";
            EXPECT_TRUE(turn && EveryUserMayUse(turn));
            EXPECT_TRUE(counts && EveryUserMayUse(counts));
            for (const HANDLE handle : {turn, counts, strayTurn}) {
                if (handle != nullptr) CloseHandle(handle);
            }
        }
        library_->Close();
        for (const HANDLE squatter : squatters) CloseHandle(squatter);
    }
}

TEST_F(WindowsGuarantees, TheAdapterAskedForIsFoundByPathOrSerialNumber) {
    PipeAdapter& first = AddAdapter({.serialNumber = L"SN-A"});
    PipeAdapter& second = AddAdapter({.serialNumber = L"SN-B"});
    PipeAdapter& unnamed = AddAdapter();
    List({Interface(first.Path()), Interface(second.Path()), Interface(unnamed.Path())});
    const struct {
        std::string asked;
        PipeAdapter* found;
    } cases[] = {
        {"SN-A", &first},  {"SN-B", &second}, {first.Path(), &first},
        {"SN-C", nullptr}, {"sn-a", nullptr}, {"", &unnamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const Setting device("MOZAVIN_I2C_USB_DEVICE", c.asked);
        for (PipeAdapter* adapter : {&first, &second, &unnamed}) adapter->ClearPieces();
        EXPECT_EQ(library_->Open(), c.found != nullptr ? 1 : 0);
        if (c.found == nullptr) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
            continue;
        }
        ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
        for (PipeAdapter* adapter : {&first, &second, &unnamed}) {
            EXPECT_EQ(adapter->Pieces().size(), adapter == c.found ? 1u : 0u) << adapter->Path();
        }
        library_->Close();
    }
}

// Hides exports of a loaded DLL from GetProcAddress for one test, as a DLL
// without them would: one letter of each name is changed in its export
// table, where the order of the names stays the same.
class HiddenExports {
public:
    HiddenExports(HMODULE module, std::initializer_list<const char*> names) {
        auto* const base = reinterpret_cast<std::uint8_t*>(module);
        const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        const auto* const exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
        const auto* const nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            char* const name = reinterpret_cast<char*>(base + nameRvas[i]);
            for (const char* hidden : names) {
                if (std::strcmp(name, hidden) == 0) Flip(name + std::strlen(name) - 1);
            }
        }
    }
    ~HiddenExports() {
        for (char* letter : flipped_) Flip(letter, false);
    }
    HiddenExports(const HiddenExports&) = delete;
    HiddenExports& operator=(const HiddenExports&) = delete;

private:
    void Flip(char* letter, bool remember = true) {
        DWORD protection = 0;
        VirtualProtect(letter, 1, PAGE_READWRITE, &protection);
        *letter ^= 0x20;  // the letter's other case
        VirtualProtect(letter, 1, protection, &protection);
        if (remember) flipped_.push_back(letter);
    }

    std::vector<char*> flipped_;
};

// HID.dll without HidD_FlushQueue and HidD_GetSerialNumberString is bound
// all the same: reports that answer nothing are dropped by reading, and the
// adapter is found by its path alone.
TEST_F(WindowsGuarantees, HidDllWithoutTheOptionalCallsIsStillBound) {
    library_.reset();
    const HMODULE hid = GetModuleHandleA("hid.dll");
    const HiddenExports hidden(hid, {"HidD_FlushQueue", "HidD_GetSerialNumberString"});
    ASSERT_EQ(GetProcAddress(hid, "HidD_FlushQueue"), nullptr);
    ASSERT_EQ(GetProcAddress(hid, "HidD_GetSerialNumberString"), nullptr);
    library_ = std::make_unique<LoadedLibrary>();
    ASSERT_TRUE(library_->Complete());
    ExpectBoxes({});

    PipeAdapter& adapter = AddAdapter({.serialNumber = L"SN-A"});
    List({Interface(adapter.Path())});
    {
        const Setting device("MOZAVIN_I2C_USB_DEVICE", "SN-A");
        EXPECT_EQ(library_->Open(), 0);
    }
    const Setting device("MOZAVIN_I2C_USB_DEVICE", adapter.Path());
    ASSERT_EQ(library_->Open(), 1);
    ASSERT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 1);
    adapter.SendInputReport(StrayReport());
    std::uint8_t port = 0;
    EXPECT_EQ(library_->Read(ExpanderRead, 1, &port, 0), 1);
    EXPECT_EQ(port, ExpanderValue);
    library_->Close();
}

// Unplugged while idle, or while a read waits for its answer without a
// time-out: the transfer fails as the adapter gone.
TEST_F(WindowsGuarantees, AnUnpluggedAdapterFailsAsNotConnected) {
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "while a read waits" : "while idle");
        const Setting timeout(TimeoutVariable, "0");
        PipeAdapter& adapter = OpenOne();
        std::thread unplug;
        if (waiting) {
            adapter.SetSilent(true);
            const std::size_t before = adapter.OutputReports().size();
            unplug = std::thread([&adapter, before] {
                if (WaitForOutputReports(adapter, before + 1)) adapter.Unplug();
            });
        } else {
            adapter.Unplug();
        }
        std::uint8_t bytes[2] = {};
        EXPECT_EQ(library_->Read(SensorRead, 2, bytes, 1), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        if (unplug.joinable()) unplug.join();
        EXPECT_EQ(library_->Write(0x4E, 1, &ExpanderValue, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        library_->Close();
    }
}

}  // namespace
}  // namespace mozavin::wintest
