// SPDX-License-Identifier: MIT
// A register read beside another program that keeps moving the chip's
// register pointer, on the kernel's HID stack in the test VM: as one
// transaction it reads the register asked for every time; as a write and a
// separate read the other program lands between them (counted and printed,
// for comparison). A register write of several pieces is never entered by
// the other program either.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MOZAVIN_I2C_USB_Handles.h"
#include "hid/simulated/adapter_model.h"
#include "tests/vm/simulator_process.h"

namespace mozavin::vmtest {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char Eeprom = sim::EepromAddress;
constexpr unsigned char Register = 0xA5;
constexpr int Reads = 1000;
// Between two reads, and between the write and the read of a pair: the
// time a program spends on its own work between calls, in which the other
// program takes its turn.
constexpr useconds_t Pause = 300;

int32_t Open() {
    int32_t handle = 0;
    const int32_t cause = I2C_USBH_Open(nullptr, &handle, nullptr);
    if (cause != I2C_USBH_OK) {
        ADD_FAILURE() << "open: " << I2C_USBH_CauseText(cause);
        return 0;
    }
    I2C_USBH_SetTimeout(handle, 5000);
    return handle;
}

int32_t Write(int32_t handle, const Bytes& data) {
    return I2C_USBH_Write(handle, Eeprom, static_cast<int32_t>(data.size()), data.data());
}

// The other program: opens the adapter for itself and sets the EEPROM's
// pointer to 0 over and over, as any register access of its own would,
// until it is stopped, with a pause between writes so that the reader gets
// its turns too. Returns once its writes are under way.
pid_t StartPointerWriter() {
    int started[2];
    if (pipe(started) != 0) return -1;
    const pid_t child = fork();
    if (child != 0) {
        close(started[1]);
        char byte = 0;
        EXPECT_EQ(read(started[0], &byte, 1), 1) << "the pointer writer did not start";
        close(started[0]);
        return child;
    }
    close(started[0]);
    int32_t handle = 0;
    if (const int32_t cause = I2C_USBH_Open(nullptr, &handle, nullptr); cause != I2C_USBH_OK) _exit(100 + cause);
    I2C_USBH_SetTimeout(handle, 5000);
    const unsigned char zero = 0;
    int32_t cause = I2C_USBH_Write(handle, Eeprom, 1, &zero);
    if (write(started[1], "!", 1) != 1) _exit(99);
    while (cause == I2C_USBH_OK) {
        usleep(Pause / 3);
        cause = I2C_USBH_Write(handle, Eeprom, 1, &zero);
    }
    _exit(cause);
}

void Stop(pid_t child) {
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the pointer writer stopped by itself: "
                                     << (WEXITSTATUS(status) >= 100 ? "its open failed, " : "its write failed, ")
                                     << I2C_USBH_CauseText(WEXITSTATUS(status) % 100);
}

// Cells 0xA0 to 0xAF hold their own numbers.
void FillRegisters(int32_t handle) {
    for (unsigned cell = 0xA0; cell < 0xB0; cell += 4) {
        const Bytes piece{static_cast<unsigned char>(cell), static_cast<unsigned char>(cell),
                          static_cast<unsigned char>(cell + 1), static_cast<unsigned char>(cell + 2),
                          static_cast<unsigned char>(cell + 3)};
        ASSERT_EQ(Write(handle, piece), I2C_USBH_OK);
    }
}

// How many of Reads register reads gave another register's byte; a failed
// call fails the test.
template <typename ReadRegister>
int WrongReads(ReadRegister readRegister) {
    int wrong = 0;
    for (int i = 0; i < Reads; ++i) {
        unsigned char value = 0;
        const int32_t cause = readRegister(value);
        if (cause != I2C_USBH_OK) {
            ADD_FAILURE() << "read " << i << ": " << I2C_USBH_CauseText(cause);
            return wrong;
        }
        wrong += value != Register;
        usleep(Pause);
    }
    return wrong;
}

class RegisterRaceTest : public ::testing::Test {
protected:
    SimulatorProcess simulator{{}, false};
};

TEST_F(RegisterRaceTest, RegisterReadAsOneTransactionIsNeverEntered) {
    const int32_t handle = Open();
    ASSERT_NE(handle, 0);
    FillRegisters(handle);
    const pid_t writer = StartPointerWriter();

    unsigned char reg = Register;
    const int wrongTransactions = WrongReads([&](unsigned char& value) {
        I2C_USBH_Message messages[] = {{Eeprom, 0, 1, &reg}, {Eeprom, 1, 1, &value}};
        return I2C_USBH_Transaction(handle, messages, 2, nullptr, nullptr);
    });
    const int wrongPairs = WrongReads([&](unsigned char& value) {
        if (const int32_t cause = I2C_USBH_Write(handle, Eeprom, 1, &reg); cause != I2C_USBH_OK) return cause;
        usleep(Pause);
        return I2C_USBH_Read(handle, Eeprom, 1, &value);
    });
    Stop(writer);
    I2C_USBH_Close(handle);

    std::printf("register reads beside a pointer writer: %d of %d wrong as transactions, %d of %d as a write and a read\n",
                wrongTransactions, Reads, wrongPairs, Reads);
    EXPECT_EQ(wrongTransactions, 0);
}

// A write of 0xA0..0xAF as four pieces, each with its register, in one
// transaction: the other program's pointer writes never land between them,
// so every cell ends as written.
TEST_F(RegisterRaceTest, RegisterWriteOfSeveralPiecesIsNeverEntered) {
    const int32_t handle = Open();
    ASSERT_NE(handle, 0);
    const pid_t writer = StartPointerWriter();
    int wrongCells = 0;
    for (unsigned round = 0; round < 100; ++round) {
        const auto base = static_cast<unsigned char>(round);
        Bytes pieces[4];
        I2C_USBH_Message messages[4];
        for (unsigned p = 0; p < 4; ++p) {
            pieces[p] = {static_cast<unsigned char>(0xA0 + 4 * p)};
            for (unsigned b = 0; b < 4; ++b) pieces[p].push_back(static_cast<unsigned char>(base + 4 * p + b));
            messages[p] = {Eeprom, 0, static_cast<uint16_t>(pieces[p].size()), pieces[p].data()};
        }
        unsigned char first = 0xA0;
        Bytes cells(16, 0);
        I2C_USBH_Message readBack[] = {{Eeprom, 0, 1, &first}, {Eeprom, 1, 16, cells.data()}};
        ASSERT_EQ(I2C_USBH_Transaction(handle, messages, 4, nullptr, nullptr), I2C_USBH_OK);
        ASSERT_EQ(I2C_USBH_Transaction(handle, readBack, 2, nullptr, nullptr), I2C_USBH_OK);
        for (unsigned i = 0; i < 16; ++i) wrongCells += cells[i] != static_cast<unsigned char>(base + i);
    }
    Stop(writer);
    I2C_USBH_Close(handle);
    EXPECT_EQ(wrongCells, 0);
}

}  // namespace
}  // namespace mozavin::vmtest
