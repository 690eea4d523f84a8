// SPDX-License-Identifier: MIT
// A unit on its own state over the scripted HID services, as the library has
// it right after a load. Each test file derives a fixture named for its
// subject (StartUpTest, DiscoveryTest, ConnectionTest, TransferTest,
// StagingTest, FailureCauseTest), so that a filter selects one group.
#pragma once

#include <gtest/gtest.h>

#include "library/I2C_Unit.h"
#include "library/report_format.h"
#include "hid/simulated/adapter_model.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin::test {

using Bytes = std::vector<std::uint8_t>;

// The address bytes of the standard chips (sim::StandardChips) and of one
// where no chip answers, and the report length of an adapter when a test
// gives none.
using sim::EepromAddress;
using sim::ExpanderAddress;
inline constexpr std::uint8_t AbsentAddress = 0x22;
inline constexpr std::uint16_t ReportLength = sim::DefaultReportLength;

class UnitFixture : public ::testing::Test {
protected:
    void StartUp() { unit.StartUp(); }

    // Loads, attaches one adapter (standard chips) and opens it.
    void OpenAdapter(std::uint16_t inputLength = ReportLength, std::uint16_t outputLength = ReportLength) {
        hid.interfaces.push_back(AdapterInterface("/dev/adapter", inputLength, outputLength));
        StartUp();
        ASSERT_TRUE(unit.Open());
        hid.calls.clear();
    }

    sim::Adapter& Simulated() { return *hid.interfaces.front().adapter; }

    // An input report of the adapter's length with the given status byte and
    // a read piece's data.
    static Bytes InputReport(std::uint8_t status, const Bytes& data = {}, std::size_t length = ReportLength) {
        Bytes report(length, 0);
        report[report::Status] = status;
        std::copy(data.begin(), data.end(), report.begin() + report::ReadData);
        return report;
    }

    static Bytes Prefix(const Bytes& report, std::size_t count) { return Bytes(report.begin(), report.begin() + count); }

    AdapterState state;
    FakeHidServices hid;
    RecordingMessages messages;
    I2C_Unit unit{state, hid, messages};
};

}  // namespace mozavin::test
