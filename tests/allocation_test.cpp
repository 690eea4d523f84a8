// SPDX-License-Identifier: MIT
// Transfers and staging use no dynamic memory: every allocation in this
// program is counted (the benchmarks' counter, which replaces every form of
// operator new), and a window around the calls must see none.
#include <gtest/gtest.h>

#include <vector>

#include "bench/allocation_counter.h"
#include "library/I2C_Unit.h"
#include "sim/lean_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin::test {
namespace {

TEST(Allocation, TransfersAndStagingAllocateNothing) {
    AdapterState state;
    sim::LeanHidServices hid;
    RecordingMessages messages;
    I2C_Unit unit(state, hid, messages);
    unit.StartUp();
    ASSERT_TRUE(unit.Open());

    std::vector<std::uint8_t> grown;
    const std::uint64_t counted = bench::AllocationsSoFar();
    grown.reserve(1000);
    ASSERT_GT(bench::AllocationsSoFar(), counted) << "the counter sees allocations";
    ASSERT_GE(grown.capacity(), 1000u);

    constexpr std::uint8_t chip = sim::EepromAddress;
    std::uint8_t data[255] = {};
    const std::uint64_t before = bench::AllocationsSoFar();
    for (const std::uint8_t count : {1, 6, 7, 129, 255}) {
        EXPECT_TRUE(unit.Write(chip, count, data, 254));
        EXPECT_TRUE(unit.Read(chip, count, data, 254));
    }
    unit.ClearWriteBuffer();
    for (int i = 0; i < 129; ++i) unit.FillBuffer(static_cast<std::uint8_t>(i));
    EXPECT_TRUE(unit.WriteWithBuffer(chip));
    EXPECT_TRUE(unit.ReadWithBuffer(chip, 129));
    unit.ClearReadPointer();
    for (int i = 0; i < 129; ++i) unit.GetBuffer();
    EXPECT_EQ(bench::AllocationsSoFar() - before, 0u);
}

}  // namespace
}  // namespace mozavin::test
