// SPDX-License-Identifier: MIT
// The handle DLL end to end on Windows: its real CreateFileA, WriteFile and
// ReadFile on device paths that are named pipes served by simulated
// adapters, found through the stand-ins for HID.dll and SetupApi.dll of the
// prefix's system directory, which list the pipes named in
// STANDIN_INTERFACES and give every device the strings of STANDIN_STRINGS.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "MOZAVIN_I2C_USB_Handles.h"
#include "sim/windows/pipe_adapter.h"
#include "sim/windows/standins/violations.h"

namespace mozavin::wintest {
namespace {

using Bytes = std::vector<unsigned char>;
using sim::PipeAdapter;

constexpr unsigned char Eeprom = 0xA0;
constexpr unsigned char Expander = 0x4E;

class HandlesOnWindows : public ::testing::Test {
protected:
    HandlesOnWindows() {
        const std::string list = adapters_[0].Path() + ";" + adapters_[1].Path();
        SetEnvironmentVariableA(standin::InterfacesVariable, list.c_str());
        SetEnvironmentVariableW(standin::StringsVariable, L"SN-W|Maker|Bridge");
    }
    ~HandlesOnWindows() override {
        SetEnvironmentVariableA(standin::InterfacesVariable, nullptr);
        SetEnvironmentVariableW(standin::StringsVariable, nullptr);
    }

    int32_t Open(const std::string& name) {
        int32_t handle = 0;
        EXPECT_EQ(I2C_USBH_Open(name.c_str(), &handle, nullptr), I2C_USBH_OK) << name;
        return handle;
    }

    PipeAdapter adapters_[2] = {PipeAdapter("i2c-handles-a"), PipeAdapter("i2c-handles-b")};
};

TEST_F(HandlesOnWindows, ListsTheAdaptersWithTheirStrings) {
    int32_t count = -1;
    std::vector<I2C_USBH_AdapterInfo> listed(2);
    ASSERT_EQ(I2C_USBH_ListAdapters(listed.data(), 2, &count), I2C_USBH_OK);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(listed[i].node, adapters_[i].Path());
        EXPECT_STREQ(listed[i].serial, "SN-W");
        EXPECT_STREQ(listed[i].manufacturer, "Maker");
        EXPECT_STREQ(listed[i].product, "Bridge");
        EXPECT_STREQ(listed[i].usb_path, "");
    }
}

// The core matches the interface path only; a product string reaches the
// adapter through the listing, the last that has it.
TEST_F(HandlesOnWindows, AProductStringOpensTheLastAdapterThatHasIt) {
    const int32_t handle = Open("Bridge");
    I2C_USBH_AdapterInfo opened{};
    ASSERT_EQ(I2C_USBH_GetAdapter(handle, &opened), I2C_USBH_OK);
    EXPECT_EQ(opened.node, adapters_[1].Path());
    EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

// Two threads, one handle each: every byte goes to its own adapter and
// comes back from it.
TEST_F(HandlesOnWindows, TwoAdaptersFromTwoThreads) {
    const int32_t handles[2] = {Open(adapters_[0].Path()), Open(adapters_[1].Path())};
    int wrong[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            wrong[t] = 0;
            for (unsigned round = 0; round < 50; ++round) {
                const unsigned char port = static_cast<unsigned char>(t * 0x80 + round);
                Bytes back(1, 0xEE);
                wrong[t] += I2C_USBH_Write(handles[t], Expander, 1, &port) != I2C_USBH_OK;
                wrong[t] += I2C_USBH_Read(handles[t], Expander, 1, back.data()) != I2C_USBH_OK || back[0] != port;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    for (int t = 0; t < 2; ++t) {
        for (const sim::Piece& piece : adapters_[t].Pieces()) {
            ASSERT_EQ(piece.data.size(), 1u);
            EXPECT_EQ(piece.data[0] & 0x80, t * 0x80) << "a byte of the other thread reached adapter " << t;
        }
    }

    // One unplugged: its handle fails, the other goes on.
    adapters_[0].Unplug();
    const unsigned char byte = 0x11;
    EXPECT_NE(I2C_USBH_Write(handles[0], Expander, 1, &byte), I2C_USBH_OK);
    EXPECT_EQ(I2C_USBH_Write(handles[1], Expander, 1, &byte), I2C_USBH_OK);
    for (const int32_t handle : handles) EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

// A silent adapter fails its handle's transfer at that handle's time-out,
// not never; the other adapter's handle goes on meanwhile, and the silent
// one answers again once awake.
TEST_F(HandlesOnWindows, EachHandleWaitsItsOwnTimeout) {
    const int32_t handles[2] = {Open(adapters_[0].Path()), Open(adapters_[1].Path())};
    ASSERT_EQ(I2C_USBH_SetTimeout(handles[0], 200), I2C_USBH_OK);
    adapters_[0].SetSilent(true);
    const unsigned char port = 0x5A;
    int32_t silentResult = I2C_USBH_OK;
    std::thread silent([&] { silentResult = I2C_USBH_Write(handles[0], Expander, 1, &port); });
    EXPECT_EQ(I2C_USBH_Write(handles[1], Expander, 1, &port), I2C_USBH_OK);
    silent.join();
    EXPECT_EQ(silentResult, I2C_USBH_TIMED_OUT);

    adapters_[0].SetSilent(false);
    Bytes back(1, 0);
    EXPECT_EQ(I2C_USBH_Write(handles[0], Expander, 1, &port), I2C_USBH_OK);
    EXPECT_EQ(I2C_USBH_Read(handles[0], Expander, 1, back.data()), I2C_USBH_OK);
    EXPECT_EQ(back[0], port);
    for (const int32_t handle : handles) EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

TEST_F(HandlesOnWindows, LongTransfersCarryEveryByte) {
    const int32_t handle = Open(adapters_[0].Path());
    for (unsigned cell = 0; cell < 256; cell += 5) {
        Bytes piece{static_cast<unsigned char>(cell)};
        for (unsigned i = 0; i < 5; ++i) piece.push_back(static_cast<unsigned char>((cell + i) ^ 0x3C));
        ASSERT_EQ(I2C_USBH_Write(handle, Eeprom, static_cast<int32_t>(piece.size()), piece.data()), I2C_USBH_OK);
    }
    const unsigned char start = 0;
    ASSERT_EQ(I2C_USBH_Write(handle, Eeprom, 1, &start), I2C_USBH_OK);
    Bytes cells(255, 0);
    ASSERT_EQ(I2C_USBH_Read(handle, Eeprom, 255, cells.data()), I2C_USBH_OK);
    for (unsigned i = 0; i < 255; ++i) EXPECT_EQ(cells[i], (i ^ 0x3C) & 0xFF) << "cell " << i;
    EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

// The pointer writer (windows_pointer_writer.cpp) beside this program, on
// one adapter, until destroyed.
class PointerWriter {
public:
    explicit PointerWriter(const std::string& path)
        : eventName_("i2c-pointer-writer-" + std::to_string(GetCurrentProcessId())),
          stop_(CreateEventA(nullptr, TRUE, FALSE, eventName_.c_str())) {
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string program = self;
        program = program.substr(0, program.find_last_of('\\') + 1) + "i2c_handles_windows_pointer_writer.exe";
        std::string command = "\"" + program + "\" \"" + path + "\" " + eventName_;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
        }
    }
    ~PointerWriter() { Stop(); }

    bool Started() const { return process_ != nullptr; }
    // Its exit code once stopped: 0 when every write of it went through.
    DWORD Stop() {
        if (process_ == nullptr) return exitCode_;
        SetEvent(stop_);
        if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        GetExitCodeProcess(process_, &exitCode_);
        CloseHandle(process_);
        CloseHandle(stop_);
        process_ = nullptr;
        return exitCode_;
    }

private:
    const std::string eventName_;
    const HANDLE stop_;
    HANDLE process_ = nullptr;
    DWORD exitCode_ = STILL_ACTIVE;
};

// A register read beside another program that keeps moving the EEPROM's
// register pointer: as one transaction (the register's number written,
// then its byte read) it reads the register asked for every time; as a
// write and a separate read the other program lands between them (counted
// and printed, for comparison).
TEST_F(HandlesOnWindows, ARegisterReadAsOneTransactionIsNeverEnteredByAnotherProgram) {
    constexpr unsigned char Register = 0xA5;
    constexpr int Reads = 2000;
    constexpr int PairedReads = 300;
    const int32_t handle = Open(adapters_[0].Path());
    // Cells 0xA0 to 0xAF hold their own numbers.
    for (unsigned cell = 0xA0; cell < 0xB0; cell += 4) {
        Bytes piece{static_cast<unsigned char>(cell)};
        for (unsigned i = 0; i < 4; ++i) piece.push_back(static_cast<unsigned char>(cell + i));
        ASSERT_EQ(I2C_USBH_Write(handle, Eeprom, static_cast<int32_t>(piece.size()), piece.data()), I2C_USBH_OK);
    }
    const std::size_t before = adapters_[0].OutputReports().size();
    PointerWriter writer(adapters_[0].Path());
    ASSERT_TRUE(writer.Started());
    for (int waited = 0; adapters_[0].OutputReports().size() < before + 20 && waited < 30000; waited += 10) Sleep(10);
    ASSERT_GE(adapters_[0].OutputReports().size(), before + 20) << "the pointer writer wrote nothing";

    int wrong = 0;
    for (int i = 0; i < Reads; ++i) {
        unsigned char reg = Register;
        unsigned char value = 0;
        I2C_USBH_Message messages[2] = {{Eeprom, 0, 1, &reg}, {Eeprom, 1, 1, &value}};
        ASSERT_EQ(I2C_USBH_Transaction(handle, messages, 2, nullptr, nullptr), I2C_USBH_OK) << "read " << i;
        wrong += value != Register;
    }
    int wrongPaired = 0;
    for (int i = 0; i < PairedReads; ++i) {
        const unsigned char reg = Register;
        unsigned char value = 0;
        ASSERT_EQ(I2C_USBH_Write(handle, Eeprom, 1, &reg), I2C_USBH_OK);
        ASSERT_EQ(I2C_USBH_Read(handle, Eeprom, 1, &value), I2C_USBH_OK);
        wrongPaired += value != Register;
    }
    EXPECT_EQ(writer.Stop(), 0u);
    EXPECT_EQ(wrong, 0) << "of " << Reads << " reads as one transaction";
    std::printf("register reads: %d of %d wrong as one transaction, %d of %d as a write and a read\n", wrong, Reads,
                wrongPaired, PairedReads);
    EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

}  // namespace
}  // namespace mozavin::wintest
