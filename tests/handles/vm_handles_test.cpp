// SPDX-License-Identifier: MIT
// The handle library on the kernel's HID stack in the test VM, with
// simulated adapters: three adapters driven from three threads while a
// second program uses one of them, one adapter opened twice, and one of
// three unplugged while the others go on. Every byte read is checked.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MOZAVIN_I2C_USB_Handles.h"
#include "tests/vm/simulator_process.h"

namespace mozavin::vmtest {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char Eeprom = 0xA0;
constexpr unsigned char Expander = 0x4E;
constexpr unsigned char Absent = 0x70;
// Generous beside a time-out of 2 s: the check is that a call returns at all.
constexpr auto NoHang = std::chrono::seconds(20);

int32_t Open(const std::string& name) {
    int32_t handle = 0;
    const int32_t cause = I2C_USBH_Open(name.c_str(), &handle, nullptr);
    if (cause != I2C_USBH_OK) {
        ADD_FAILURE() << "open " << name << ": " << I2C_USBH_CauseText(cause);
        return 0;
    }
    I2C_USBH_SetTimeout(handle, 2000);
    return handle;
}

int32_t Write(int32_t handle, unsigned char address, const Bytes& data) {
    return I2C_USBH_Write(handle, address, static_cast<int32_t>(data.size()), data.data());
}

int32_t Read(int32_t handle, unsigned char address, Bytes& data) {
    return I2C_USBH_Read(handle, address, static_cast<int32_t>(data.size()), data.data());
}

// Every EEPROM cell set to value, one piece at a time (the simulated chip
// takes each piece as a transaction of its own).
void FillEeprom(int32_t handle, unsigned char value) {
    for (unsigned cell = 0; cell < 256; cell += 5) {
        Bytes piece{static_cast<unsigned char>(cell)};
        piece.resize(6, value);
        ASSERT_EQ(Write(handle, Eeprom, piece), I2C_USBH_OK);
    }
}

// One round of checks on an adapter whose EEPROM holds `value` everywhere:
// a long read of it (34 pieces), the expander written and read back with a
// byte of this round, and a chip that is not there. Any answer that was not
// this handle's own shows as a wrong byte or a wrong cause. Returns the
// cause of the first failing call.
int32_t Round(int32_t handle, unsigned char value, unsigned round) {
    Bytes cells(200, 0);
    if (const int32_t cause = Read(handle, Eeprom, cells); cause != I2C_USBH_OK) return cause;
    for (const unsigned char cell : cells) {
        if (cell != value) return I2C_USBH_EXCHANGE_FAILED;
    }
    const unsigned char port = static_cast<unsigned char>(round & 0x7F);
    if (const int32_t cause = Write(handle, Expander, {port}); cause != I2C_USBH_OK) return cause;
    Bytes back(1, 0xEE);
    if (const int32_t cause = Read(handle, Expander, back); cause != I2C_USBH_OK) return cause;
    if (back[0] != port) return I2C_USBH_EXCHANGE_FAILED;
    Bytes none(1);
    if (Read(handle, Absent, none) != I2C_USBH_NOT_ACKNOWLEDGED) return I2C_USBH_EXCHANGE_FAILED;
    return I2C_USBH_OK;
}

// The second program: only reads (the EEPROM and a missing chip), so the
// first program's expander stays its own. 0 when every answer was right.
int ReaderInChild(const std::string& name, unsigned char value, unsigned rounds) {
    int32_t handle = 0;
    if (I2C_USBH_Open(name.c_str(), &handle, nullptr) != I2C_USBH_OK) return 100;
    I2C_USBH_SetTimeout(handle, 5000);
    int wrong = 0;
    for (unsigned i = 0; i < rounds; ++i) {
        Bytes cells(13, 0);
        if (Read(handle, Eeprom, cells) != I2C_USBH_OK || cells != Bytes(13, value)) ++wrong;
        Bytes none(1);
        if (Read(handle, Absent, none) != I2C_USBH_NOT_ACKNOWLEDGED) ++wrong;
    }
    I2C_USBH_Close(handle);
    if (wrong > 0) std::fprintf(stderr, "second program: %d wrong answers\n", wrong);
    return wrong > 99 ? 99 : wrong;
}

// Polls until the condition holds; false when it does not within NoHang.
template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + NoHang;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const std::vector<std::string> Serials = {"SN-A", "SN-B", "SN-C"};
const std::vector<unsigned char> Values = {0xA1, 0xB2, 0xC3};

TEST(HandlesInVm, ListsEveryAdapterWithItsNames) {
    SimulatorProcess simulator({"--adapters", "3", "--serial", "SN-A,SN-B,SN-C", "--phys",
                                "usb-1/input0,usb-2/input0,usb-3/input0"},
                               false);
    int32_t count = -1;
    ASSERT_EQ(I2C_USBH_ListAdapters(nullptr, 0, &count), I2C_USBH_OK);
    ASSERT_EQ(count, 3);
    std::vector<I2C_USBH_AdapterInfo> adapters(3);
    ASSERT_EQ(I2C_USBH_ListAdapters(adapters.data(), 3, &count), I2C_USBH_OK);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(adapters[i].node, "/dev/" + simulator.Devices()[i].node);
        EXPECT_EQ(adapters[i].serial, Serials[i]);
        EXPECT_EQ(adapters[i].usb_path, "usb-" + std::to_string(i + 1) + "/input0");
    }
    // Opened by its USB path, the handle tells its adapter.
    const int32_t handle = Open("usb-2/input0");
    I2C_USBH_AdapterInfo opened{};
    ASSERT_EQ(I2C_USBH_GetAdapter(handle, &opened), I2C_USBH_OK);
    EXPECT_EQ(opened.node, "/dev/" + simulator.Devices()[1].node);
    EXPECT_STREQ(opened.serial, "SN-B");
    EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
    int32_t none = 0;
    EXPECT_EQ(I2C_USBH_Open("SN-NONE", &none, nullptr), I2C_USBH_NO_ADAPTER);
}

TEST(HandlesInVm, ThreeAdaptersFromThreeThreadsWhileASecondProgramUsesOne) {
    SimulatorProcess simulator({"--adapters", "3", "--serial", "SN-A,SN-B,SN-C"}, false);
    for (std::size_t i = 0; i < 3; ++i) {
        const int32_t handle = Open(Serials[i]);
        FillEeprom(handle, Values[i]);
        I2C_USBH_Close(handle);
    }
    // The second program starts before this one has threads.
    const pid_t child = fork();
    if (child == 0) _exit(ReaderInChild("SN-B", Values[1], 400));

    int32_t causes[3] = {-1, -1, -1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            const int32_t handle = Open(Serials[t]);
            causes[t] = I2C_USBH_OK;
            for (unsigned round = 0; round < 60 && causes[t] == I2C_USBH_OK; ++round) {
                causes[t] = Round(handle, Values[t], round);
            }
            I2C_USBH_Close(handle);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 3; ++t) EXPECT_EQ(causes[t], I2C_USBH_OK) << Serials[t] << ": " << I2C_USBH_CauseText(causes[t]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers in the second program (100: it could not open)";
}

// A second open of an adapter gives a second handle of its own: both work,
// from two threads at once, and closing one leaves the other open.
TEST(HandlesInVm, OneAdapterOpenedTwiceGivesTwoWorkingHandles) {
    SimulatorProcess simulator({"--serial", "SN-A"}, false);
    const int32_t first = Open("SN-A");
    const int32_t second = Open(("/dev/" + simulator.Devices()[0].node));
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    FillEeprom(first, 0x6D);

    int32_t expanderCause = -1;
    int wrongCells = 0;
    std::thread expander([&] {
        expanderCause = I2C_USBH_OK;
        for (unsigned round = 0; round < 150 && expanderCause == I2C_USBH_OK; ++round) {
            const unsigned char port = static_cast<unsigned char>(round & 0x7F);
            Bytes back(1, 0xEE);
            expanderCause = Write(first, Expander, {port});
            if (expanderCause == I2C_USBH_OK) expanderCause = Read(first, Expander, back);
            if (expanderCause == I2C_USBH_OK && back[0] != port) expanderCause = I2C_USBH_EXCHANGE_FAILED;
        }
    });
    for (unsigned round = 0; round < 100; ++round) {
        Bytes cells(40, 0);
        ASSERT_EQ(Read(second, Eeprom, cells), I2C_USBH_OK);
        for (const unsigned char cell : cells) wrongCells += cell != 0x6D;
    }
    expander.join();
    EXPECT_EQ(expanderCause, I2C_USBH_OK) << I2C_USBH_CauseText(expanderCause);
    EXPECT_EQ(wrongCells, 0);

    EXPECT_EQ(I2C_USBH_Close(first), I2C_USBH_OK);
    Bytes cells(6, 0);
    EXPECT_EQ(Read(second, Eeprom, cells), I2C_USBH_OK);
    EXPECT_EQ(cells, Bytes(6, 0x6D));
    EXPECT_EQ(I2C_USBH_Close(second), I2C_USBH_OK);
}

// Each handle waits as long as its own time-out: on an adapter that answers
// 300 ms late, a handle with 3 s gets its answer and one with 100 ms times
// out, while a handle on another adapter is not held up by either. The
// handle that timed out waits out its late answer before its next piece.
TEST(HandlesInVm, EachHandleWaitsItsOwnTimeout) {
    SimulatorProcess slow({"--serial", "SN-SLOW", "--phys", "usb-slow/input0", "--delay", "300"}, false);
    SimulatorProcess quick({"--serial", "SN-QUICK", "--phys", "usb-quick/input0"}, false);
    const int32_t patient = Open("SN-SLOW");
    const int32_t impatient = Open("SN-SLOW");
    const int32_t other = Open("SN-QUICK");
    ASSERT_EQ(I2C_USBH_SetTimeout(patient, 3000), I2C_USBH_OK);
    ASSERT_EQ(I2C_USBH_SetTimeout(impatient, 100), I2C_USBH_OK);

    Bytes back(1, 0xEE);
    EXPECT_EQ(Write(patient, Expander, {0x3C}), I2C_USBH_OK);
    EXPECT_EQ(Read(patient, Expander, back), I2C_USBH_OK);
    EXPECT_EQ(back[0], 0x3C);
    EXPECT_EQ(I2C_USBH_Close(patient), I2C_USBH_OK);

    auto late = std::async(std::launch::async, [&] { return Write(impatient, Expander, {0x5A}); });
    EXPECT_EQ(Write(other, Expander, {0x21}), I2C_USBH_OK);
    EXPECT_EQ(Read(other, Expander, back), I2C_USBH_OK);
    EXPECT_EQ(back[0], 0x21);
    ASSERT_EQ(late.wait_for(NoHang), std::future_status::ready);
    EXPECT_EQ(late.get(), I2C_USBH_TIMED_OUT);

    ASSERT_EQ(I2C_USBH_SetTimeout(impatient, 3000), I2C_USBH_OK);
    EXPECT_EQ(Read(impatient, Expander, back), I2C_USBH_OK);
    EXPECT_EQ(back[0], 0x5A) << "the expander took the write whose answer came late";
    for (const int32_t handle : {impatient, other}) EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

// A late answer belongs to the connection that timed out: its transfer
// keeps the adapter until the answer came (within one more time-out), so
// another connection, which sends right after, gets its own answers. An
// answer later than that cannot be told from the next piece's.
TEST(HandlesInVm, LateAnswerOfOneConnectionIsNotTakenByAnother) {
    SimulatorProcess slow({"--serial", "SN-SLOW", "--phys", "usb-slow/input0", "--delay", "150"}, false);
    const int32_t impatient = Open("SN-SLOW");
    const int32_t patient = Open("SN-SLOW");
    ASSERT_EQ(I2C_USBH_SetTimeout(impatient, 100), I2C_USBH_OK);
    ASSERT_EQ(I2C_USBH_SetTimeout(patient, 3000), I2C_USBH_OK);

    EXPECT_EQ(Write(impatient, Expander, {0x5A}), I2C_USBH_TIMED_OUT);
    Bytes back(1, 0xEE);
    EXPECT_EQ(Write(patient, Expander, {0x3C}), I2C_USBH_OK);
    EXPECT_EQ(Read(patient, Expander, back), I2C_USBH_OK);
    EXPECT_EQ(back[0], 0x3C) << "the read took the other connection's late answer";
    for (const int32_t handle : {impatient, patient}) EXPECT_EQ(I2C_USBH_Close(handle), I2C_USBH_OK);
}

// Three simulators of one adapter each, so that one can be unplugged alone.
TEST(HandlesInVm, UnpluggingOneOfThreeLeavesTheOthersGoingOn) {
    std::vector<std::unique_ptr<SimulatorProcess>> simulators;
    for (std::size_t i = 0; i < 3; ++i) {
        simulators.push_back(std::make_unique<SimulatorProcess>(
            std::vector<std::string>{"--serial", Serials[i], "--phys", "usb-" + Serials[i] + "/input0"}, false));
    }
    int32_t handles[3] = {};
    for (int t = 0; t < 3; ++t) {
        handles[t] = Open(Serials[t]);
        FillEeprom(handles[t], Values[t]);
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned> rounds[3] = {};
    std::vector<std::future<int32_t>> runs;
    // However the test ends, the threads stop before their futures are
    // waited for.
    const struct StopOnExit {
        std::atomic<bool>& stop;
        ~StopOnExit() { stop = true; }
    } stopOnExit{stop};
    for (int t = 0; t < 3; ++t) {
        runs.push_back(std::async(std::launch::async, [&, t] {
            int32_t cause = I2C_USBH_OK;
            for (unsigned round = 0; cause == I2C_USBH_OK && !stop; ++round) {
                cause = Round(handles[t], Values[t], round);
                if (cause == I2C_USBH_OK) ++rounds[t];
            }
            return cause;
        }));
    }
    EXPECT_TRUE(WaitUntil([&] { return rounds[0] >= 3 && rounds[1] >= 3 && rounds[2] >= 3; }));
    simulators[1]->Unplug();
    const unsigned before[3] = {rounds[0], rounds[1], rounds[2]};
    EXPECT_TRUE(WaitUntil([&] { return rounds[0] >= before[0] + 20 && rounds[2] >= before[2] + 20; }))
        << "the other adapters did not go on";
    stop = true;
    for (auto& run : runs) ASSERT_EQ(run.wait_for(NoHang), std::future_status::ready);
    EXPECT_EQ(runs[0].get(), I2C_USBH_OK);
    EXPECT_EQ(runs[1].get(), I2C_USBH_ADAPTER_GONE);
    EXPECT_EQ(runs[2].get(), I2C_USBH_OK);

    EXPECT_EQ(I2C_USBH_Close(handles[1]), I2C_USBH_OK);
    int32_t count = -1;
    ASSERT_EQ(I2C_USBH_ListAdapters(nullptr, 0, &count), I2C_USBH_OK);
    EXPECT_EQ(count, 2);
    for (const int t : {0, 2}) {
        EXPECT_EQ(Round(handles[t], Values[t], 1), I2C_USBH_OK);
        EXPECT_EQ(I2C_USBH_Close(handles[t]), I2C_USBH_OK);
    }
}

}  // namespace
}  // namespace mozavin::vmtest
