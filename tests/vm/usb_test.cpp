// SPDX-License-Identifier: MIT
// What the adapter goes through only as a real USB device, on a HID gadget
// of the simulator (I2C_USB_TRANSPORT=gadget) in the test VM: a disconnect
// (the gadget unbound from its controller) while a transfer waits, the
// adapter plugged back in, output reports over the interrupt OUT endpoint
// and over the control endpoint, and an answer that the device queued while
// no program had it open.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MOZAVIN_I2C_USB.h"
#include "tests/vm/bus_calls.h"
#include "tests/vm/simulator_process.h"

namespace mozavin::vmtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

void SetTimeout(int milliseconds) { setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", std::to_string(milliseconds).c_str(), 1); }

// The USB interface under a hidraw node: .../1-1/1-1:1.0.
fs::path UsbInterface(const std::string& node) {
    return fs::canonical("/sys/class/hidraw/" + node + "/device").parent_path();
}

std::string Attribute(const fs::path& path) {
    std::ifstream file(path);
    std::string value;
    std::getline(file, value);
    return value;
}

class Usb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OnGadget()) << "these cases need I2C_USB_TRANSPORT=gadget";
        unsetenv("MOZAVIN_I2C_USB_DEVICE");
        setenv("MOZAVIN_I2C_USB_MESSAGES", "stderr", 1);
        SetTimeout(1000);
    }
    void TearDown() override { I2C_USB_Close(); }
};

// The disconnect ends the wait: ENODEV long before the 20 s time-out.
TEST_F(Usb, UnplugEndsAWaitingTransferAtOnceWithENODEV) {
    SetTimeout(20000);
    SimulatorProcess simulator({});
    ASSERT_TRUE(I2C_USB_Open());
    simulator.ToggleSilence();
    const auto start = Clock::now();
    auto transfer = std::async(std::launch::async, [] {
        Bytes port(1);
        errno = 0;
        const bool read = Read(Expander, port);
        return std::make_pair(read, errno);
    });
    ASSERT_EQ(transfer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    simulator.Unplug();
    ASSERT_EQ(transfer.wait_for(NoHang), std::future_status::ready) << "the read waits on after the unplug";
    const auto [read, error] = transfer.get();
    EXPECT_FALSE(read);
    EXPECT_EQ(error, ENODEV);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20) - NoHang);
}

// Plugged back in, the adapter comes back with its serial number on the
// same port, and its EEPROM kept what it held.
TEST_F(Usb, PluggedBackInTheAdapterWorksAgain) {
    SimulatorProcess simulator({"--serial", "SN-PLUG"});
    const SimDevice before = simulator.Devices().at(0);
    ASSERT_TRUE(I2C_USB_Open());
    ASSERT_TRUE(Write(Eeprom, {0x10, 0x61, 0x62, 0x63}));

    simulator.Unplug();
    errno = 0;
    EXPECT_FALSE(Write(Expander, {0x01}));
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(I2C_USB_Present());

    simulator.Replug();
    const SimDevice after = simulator.Devices().at(0);
    EXPECT_EQ(after.usbPath, before.usbPath);
    setenv("MOZAVIN_I2C_USB_DEVICE", "SN-PLUG", 1);
    ASSERT_TRUE(I2C_USB_Open()) << "found again by its serial number";
    ASSERT_TRUE(Write(Eeprom, {0x10}));
    Bytes cells(3);
    EXPECT_TRUE(Read(Eeprom, cells));
    EXPECT_THAT(cells, ElementsAre(0x61, 0x62, 0x63));
    simulator.TakePieces();
    EXPECT_TRUE(Write(Expander, {0x22}));
    EXPECT_THAT(simulator.TakePieces(), ElementsAre(after.node + " 65 4E ack 22"));
}

struct OutputCase {
    const char* name;
    const char* endpoint;     // --output-endpoint
    const char* endpoints;    // the interface's bNumEndpoints
};

class OutputPath : public Usb, public ::testing::WithParamInterface<OutputCase> {};

// Without an OUT endpoint, hidraw sends each output report as SET_REPORT on
// the control endpoint; the pieces are the same either way.
TEST_P(OutputPath, PiecesAreCarriedWhicheverWayOutputReportsTravel) {
    SimulatorProcess simulator({"--output-endpoint", GetParam().endpoint});
    const std::string node = simulator.Devices().at(0).node;
    EXPECT_EQ(Attribute(UsbInterface(node) / "bNumEndpoints"), GetParam().endpoints);
    ASSERT_TRUE(I2C_USB_Open());

    const Bytes record{0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(Write(Eeprom, Bytes(record.begin(), record.begin() + 6)));
    ASSERT_TRUE(Write(Eeprom, {0x05, 6, 7, 8, 9, 10}));
    ASSERT_TRUE(Write(Eeprom, {0x00}));
    Bytes cells(10);
    EXPECT_TRUE(Read(Eeprom, cells));
    EXPECT_EQ(cells, Bytes(record.begin() + 1, record.begin() + 11));
    Bytes none(1);
    errno = 0;
    EXPECT_FALSE(Read(Absent, none));
    EXPECT_EQ(errno, ENXIO);
    const auto pieces = simulator.TakePieces();
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], node + " 65 A0 ack 00 01 02 03 04 05");
    EXPECT_EQ(pieces[3], node + " 65 A1 ack 01 02 03 04 05 06");
    EXPECT_EQ(pieces[5], node + " 65 71 nak 00");
}

INSTANTIATE_TEST_SUITE_P(Gadget, OutputPath,
                         ::testing::Values(OutputCase{"InterruptEndpoint", "interrupt", "02"},
                                           OutputCase{"ControlEndpoint", "control", "01"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// An answer written while no program has the adapter open stays queued in
// the device until the next program opens it; usbhid drops what comes in
// the first 50 ms after an open, which takes it today. Whichever way it
// goes, the library must not take it for the answer to its own first piece.
TEST_F(Usb, AnswerQueuedWhileTheAdapterWasClosedIsNeverTakenForAnAnswer) {
    SimulatorProcess simulator({"--delay", "300"});
    ASSERT_TRUE(I2C_USB_Open());
    ASSERT_TRUE(Write(Expander, {0x5A})) << "answered within the 1 s time-out";
    SetTimeout(100);
    ASSERT_TRUE(I2C_USB_Present());
    errno = 0;
    EXPECT_FALSE(Write(Expander, {0x3C}));
    EXPECT_EQ(errno, ETIMEDOUT);
    I2C_USB_Close();
    // The write's answer (no data) is written while nothing is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    SetTimeout(1000);
    ASSERT_TRUE(I2C_USB_Open());
    for (int i = 0; i < 2; ++i) {
        Bytes port(1, 0xEE);
        EXPECT_TRUE(Read(Expander, port)) << i;
        EXPECT_THAT(port, ElementsAre(0x3C)) << "read " << i << ": the expander took the timed-out write";
    }
}

}  // namespace
}  // namespace mozavin::vmtest
