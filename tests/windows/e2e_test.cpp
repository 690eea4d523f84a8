// The DLL end to end on Windows: its real CreateFileA, WriteFile and ReadFile
// on device paths that are named pipes served by simulated adapters, found
// through stand-ins for HID.dll and SetupApi.dll that check every argument.
// The stand-ins are installed in the prefix's system directory with a native
// override for this program only (sim/windows/install_standins.sh), since the
// DLL loads HID.dll and SetupApi.dll from there alone. Boxes are read off the
// screen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "box_reader.h"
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
        return SetInterfaces && LiveSets && SetupViolations && LivePreparsedData && HidViolations;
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

}  // namespace
}  // namespace mozavin::wintest
