// A unit on its own state over the scripted HID services, as the library has
// it right after a load.
#pragma once

#include <gtest/gtest.h>

#include "library/I2C_Unit.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin::test {

using Bytes = std::vector<std::uint8_t>;

class UnitTest : public ::testing::Test {
protected:
    void StartUp() { unit.StartUp(); }

    // Loads, attaches one adapter (standard chips) and opens it.
    void OpenAdapter(std::uint16_t inputLength = 65, std::uint16_t outputLength = 65) {
        hid.interfaces.push_back(AdapterInterface("/dev/adapter", inputLength, outputLength));
        StartUp();
        ASSERT_TRUE(unit.Open());
        hid.calls.clear();
    }

    sim::Adapter& Simulated() { return *hid.interfaces.front().adapter; }

    // An input report of the adapter's length with the given status byte and
    // data from byte 3 on.
    static Bytes InputReport(std::uint8_t status, const Bytes& data = {}, std::size_t length = 65) {
        Bytes report(length, 0);
        report[1] = status;
        std::copy(data.begin(), data.end(), report.begin() + 3);
        return report;
    }

    static Bytes Prefix(const Bytes& report, std::size_t count) { return Bytes(report.begin(), report.begin() + count); }

    AdapterState state;
    FakeHidServices hid;
    RecordingMessages messages;
    I2C_Unit unit{state, hid, messages};
};

}  // namespace mozavin::test
