// SPDX-License-Identifier: MIT
// The built-in simulated adapter: which settings ask for it, how its chips
// are written, and the real core finding it in the system's place only while
// the setting asks, with the chips asked for, one bus shared by every
// connection of the process, and the system's services untouched otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hid/simulated/adapter_model.h"
#include "hid/simulated/simulated_hid_services.h"
#include "hid/simulated/system_or_simulated.h"
#include "library/I2C_Unit.h"
#include "library/report_format.h"
#include "library/adapter_listing.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin::simulated {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

TEST(SimulatedSettingTest, OnlySimulatedAndItsChipFormsAskForIt) {
    const struct {
        std::optional<std::string> device;
        bool asks;
    } cases[] = {
        {"simulated", true},
        {"simulated:eeprom@50", true},
        {"simulated:none", true},
        {"simulated:", true},  // asks, and its open says the list is empty
        {std::nullopt, false},
        {"simulatedx", false},
        {"Simulated", false},
        {"/dev/hidraw3", false},
        {"SIM0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsksForSimulated(c.device), c.asks) << c.device.value_or("(unset)");
    }
}

TEST(ChipListTest, ReadsSevenBitAddressesAndRefusesTheRest) {
    const struct {
        std::string text;
        std::optional<std::string> read;  // as ChipListText writes it back; none: refused
    } cases[] = {
        {"eeprom@50,expander@27,sensor@48", "eeprom@50,expander@27,sensor@48"},
        {"sensor@4f", "sensor@4F"},
        {"eeprom@0,eeprom@7F", "eeprom@00,eeprom@7F"},
        {"none", "none"},
        {"eeprom@A0", std::nullopt},  // an 8-bit address byte
        {"eeprom@80", std::nullopt},
        {"eeprom@", std::nullopt},
        {"eeprom@5x", std::nullopt},
        {"eeprom", std::nullopt},
        {"disk@50", std::nullopt},
        {"eeprom@50,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string refusal;
        const auto chips = sim::ParseChipList(c.text, refusal);
        ASSERT_EQ(chips.has_value(), c.read.has_value()) << c.text;
        if (chips) {
            EXPECT_EQ(sim::ChipListText(*chips), *c.read);
        } else {
            EXPECT_THAT(refusal, HasSubstr("7-bit")) << c.text;
        }
    }
    EXPECT_EQ(sim::ChipListText(sim::StandardChips()), "eeprom@50,expander@27,sensor@48");
}

// The setting the services read at each enumeration.
std::optional<std::string> setting;
std::optional<std::string> CurrentSetting() { return setting; }

// The real core over the switch, with the tests' scripted services as the
// system's, holding one adapter of their own.
class SimulatedAdapterTest : public ::testing::Test {
protected:
    SimulatedAdapterTest() {
        system.interfaces.push_back(test::AdapterInterface("/dev/hidraw0"));
        unit.StartUp();
    }
    ~SimulatedAdapterTest() override { setting.reset(); }

    // A connection of its own to whatever the setting gives, as a second
    // program session of the process would be.
    struct Connection {
        explicit Connection(HidServices& systemServices) : services(systemServices, CurrentSetting) {
            unit.StartUp();
        }
        AdapterState state;
        SystemOrSimulated services;
        test::RecordingMessages messages;
        I2C_Unit unit{state, services, messages};
    };

    bool Write(I2C_Unit& on, std::uint8_t addressByte, Bytes data) {
        return on.Write(addressByte, static_cast<std::uint8_t>(data.size()), data.data(),
                        static_cast<std::int32_t>(data.size()) - 1);
    }
    std::optional<Bytes> Read(I2C_Unit& on, std::uint8_t addressByte, std::size_t count) {
        Bytes data(count);
        if (!on.Read(addressByte | report::ReadBit, static_cast<std::uint8_t>(count), data.data(), 0)) {
            return std::nullopt;
        }
        return data;
    }

    test::FakeHidServices system;
    Connection first{system};
    I2C_Unit& unit = first.unit;
};

TEST_F(SimulatedAdapterTest, WithoutTheSettingEveryCallGoesToTheSystem) {
    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(*first.state.DevicePath, "/dev/hidraw0");
    ASSERT_TRUE(Write(unit, sim::EepromAddress, {0x10, 0xAB}));
    EXPECT_EQ(system.sentReports.size(), 1u);
    EXPECT_EQ(system.Count("GetPresentInterfaces"), 1u);
}

TEST_F(SimulatedAdapterTest, TheSettingFindsTheSimulatedAdapterAloneWithTheStandardChips) {
    setting = "simulated";
    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(*first.state.DevicePath, "simulated");
    EXPECT_EQ(first.state.InputReportLength, sim::DefaultReportLength);
    EXPECT_EQ(system.Count("GetPresentInterfaces"), 0u);

    ASSERT_TRUE(Write(unit, sim::EepromAddress, {0x20, 'h', 'e', 'l', 'l', 'o'}));
    ASSERT_TRUE(Write(unit, sim::EepromAddress, {0x20}));
    EXPECT_EQ(Read(unit, sim::EepromAddress, 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // 25.5 degrees, as the sensor's register holds it.
    ASSERT_TRUE(Write(unit, sim::SensorAddress, {0x00}));
    EXPECT_EQ(Read(unit, sim::SensorAddress, 2), (Bytes{0x19, 0x80}));
    EXPECT_FALSE(Write(unit, 0x22, {0x00}));
    EXPECT_EQ(unit.LastFailure().cause, Failure::NotAcknowledged);
    EXPECT_TRUE(system.sentReports.empty());
}

TEST_F(SimulatedAdapterTest, ConnectionsOfTheProcessShareOneBusThatOutlivesThem) {
    setting = "simulated:eeprom@51";
    ASSERT_TRUE(unit.Open());
    ASSERT_TRUE(Write(unit, 0xA2, {0x00, 0x5A, 0xA5}));
    unit.Close();
    {
        Connection second{system};
        ASSERT_TRUE(second.unit.Open());
        ASSERT_TRUE(Write(second.unit, 0xA2, {0x00}));
        EXPECT_EQ(Read(second.unit, 0xA2, 2), (Bytes{0x5A, 0xA5}));
    }
    // Another setting is another adapter, with chips of its own.
    setting = "simulated:eeprom@51,sensor@48";
    Connection third{system};
    ASSERT_TRUE(third.unit.Open());
    ASSERT_TRUE(Write(third.unit, 0xA2, {0x00}));
    EXPECT_EQ(Read(third.unit, 0xA2, 2), (Bytes{0x00, 0x00}));
}

TEST_F(SimulatedAdapterTest, OnlyTheChipsNamedAnswer) {
    setting = "simulated:sensor@48";
    ASSERT_TRUE(unit.Open());
    EXPECT_FALSE(Write(unit, sim::EepromAddress, {0x00}));
    EXPECT_EQ(unit.LastFailure().cause, Failure::NotAcknowledged);
    EXPECT_TRUE(Write(unit, sim::SensorAddress, {0x01, 0x60}));
}

// A chip made from a dump, beside the model's kinds: it answers what the
// dump showed, and an address it never saw does not acknowledge.
TEST_F(SimulatedAdapterTest, AChipFromADumpFileAnswersAsItsDump) {
    const std::string dump = ::testing::TempDir() + "simulated-dump.txt";
    {
        std::ofstream file(dump);
        file << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
                "00: 11 22 33 XX XX XX XX XX XX XX XX XX XX XX XX XX    \"3.............\n";
    }
    setting = "simulated:file:" + dump + "@51,sensor@48";
    ASSERT_TRUE(unit.Open()) << first.messages.shown.size();
    ASSERT_TRUE(Write(unit, 0xA2, {0x00}));
    EXPECT_EQ(Read(unit, 0xA2, 3), (Bytes{0x11, 0x22, 0x33}));
    ASSERT_TRUE(Write(unit, sim::SensorAddress, {0x00}));
    EXPECT_EQ(Read(unit, sim::SensorAddress, 2), (Bytes{0x19, 0x80}));
    EXPECT_FALSE(Write(unit, sim::EepromAddress, {0x00})) << "only the chips named";
    std::remove(dump.c_str());
}

TEST_F(SimulatedAdapterTest, ChipsThatCannotBeReadFailTheOpenWithWhy) {
    setting = "simulated:disk@50";
    EXPECT_FALSE(unit.Open());
    EXPECT_EQ(unit.LastFailure().cause, Failure::SystemError);
    EXPECT_EQ(unit.LastFailure().systemError, SimulatedHidServices::ChipsRefused);
    ASSERT_EQ(first.messages.shown.size(), 1u);
    EXPECT_THAT(first.messages.shown[0].text, HasSubstr("\"disk@50\" is not a chip"));
}

TEST_F(SimulatedAdapterTest, AConnectionStaysWithTheServicesThatOpenedIt) {
    ASSERT_TRUE(unit.Open());
    setting = "simulated";
    ASSERT_TRUE(Write(unit, sim::EepromAddress, {0x00}));
    EXPECT_EQ(system.sentReports.size(), 1u);
    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(*first.state.DevicePath, "simulated");
    EXPECT_EQ(system.openHandles.size(), 0u);
}

TEST_F(SimulatedAdapterTest, AnyOtherDeviceSettingLeavesTheSystemInCharge) {
    setting = "/dev/hidraw0";
    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(*first.state.DevicePath, "/dev/hidraw0");
    EXPECT_EQ(system.Count("GetPresentInterfaces"), 1u);
}

// The lock of one bus keeps a second connection's transfer out until the
// first one's ends, within the second's time-out.
TEST(SimulatedLockTest, OneTransferAtATimeOnOneBus) {
    SimulatedHidServices first, second;
    std::uint32_t error = 0;
    first.PresentFor("simulated:expander@20");
    second.PresentFor("simulated:expander@20");
    const DeviceHandle a = first.OpenConnection("simulated:expander@20", error);
    const DeviceHandle b = second.OpenConnection("simulated:expander@20", error);
    ASSERT_NE(a, InvalidDeviceHandle);
    ASSERT_NE(b, InvalidDeviceHandle);
    second.SetTimeout(20);
    ASSERT_TRUE(first.LockDevice(a));
    EXPECT_FALSE(second.LockDevice(b));
    EXPECT_EQ(second.LastFailure(), HidFailure::Busy);
    first.UnlockDevice(a);
    EXPECT_TRUE(second.LockDevice(b));
    // Closing a locked connection lets the bus go.
    second.CloseDevice(b);
    EXPECT_TRUE(first.LockDevice(a));
    first.UnlockDevice(a);
}

TEST(SimulatedLockTest, AReadWithoutAReportSentGetsNoAnswer) {
    SimulatedHidServices services;
    std::uint32_t error = 0;
    services.PresentFor("simulated");
    const DeviceHandle handle = services.OpenConnection("simulated", error);
    Bytes input(sim::DefaultReportLength, 0xEE);
    EXPECT_FALSE(services.ReadReport(handle, input.data(), input.size()));
    EXPECT_EQ(services.LastFailure(), HidFailure::TimedOut);
    EXPECT_EQ(services.OpenConnection("simulated:other", error), InvalidDeviceHandle);
    EXPECT_EQ(error, SimulatedHidServices::NoSuchAdapter);
}

// i2c-usb list and I2C_USBH_ListAdapters show what discovery finds: the
// simulated adapter alone, named by the setting, while it is asked for.
TEST(SimulatedListingTest, TheListingHoldsTheSimulatedAdapterAloneWhileAskedFor) {
    const auto simulatedListed = [] {
        const auto listed = ListAdapters();
        return listed && std::any_of(listed->begin(), listed->end(), [](const AdapterInfo& adapter) {
                   return adapter.node.starts_with("simulated");
               });
    };
    unsetenv("MOZAVIN_I2C_USB_DEVICE");
    EXPECT_FALSE(simulatedListed());
    setenv("MOZAVIN_I2C_USB_DEVICE", "/dev/hidraw3", 1);
    EXPECT_FALSE(simulatedListed());
    setenv("MOZAVIN_I2C_USB_DEVICE", "simulated:sensor@48", 1);
    const auto listed = ListAdapters();
    unsetenv("MOZAVIN_I2C_USB_DEVICE");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().node, "simulated:sensor@48");
    EXPECT_TRUE(listed->front().accessible);
    EXPECT_EQ(ChosenAdapter(*listed, "simulated:sensor@48"), &listed->front());
}

}  // namespace
}  // namespace mozavin::simulated
