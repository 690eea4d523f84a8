// SPDX-License-Identifier: MIT
// The write and read staging buffers.
#include <gmock/gmock.h>

#include "tests/i2c_unit_fixture.h"

namespace mozavin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bytes staged with FillBuffer collect in the state's write buffer, and WriteWithBuffer sends them
// in reports of up to six data bytes. ReadWithBuffer fills the read buffer from its start, and
// GetBuffer takes bytes from it one at a time at a position of its own. Neither a write nor a read
// resets the count or the position; the two Clear calls do that. The tests check the shared state
// directly, along with the reports that reached the HID double.
class StagingTest : public UnitFixture {};

TEST_F(StagingTest, EmptyWriteBufferSucceedsWithoutAnExchange) {
    OpenAdapter();
    unit.ClearWriteBuffer();
    EXPECT_TRUE(unit.WriteWithBuffer(ExpanderAddress));
    EXPECT_THAT(hid.calls, IsEmpty());
}

TEST_F(StagingTest, StagedBytesStayStagedAcrossWrites) {
    OpenAdapter();
    unit.ClearWriteBuffer();
    for (const std::uint8_t b : {0x0A, 0x0B, 0x0C}) unit.FillBuffer(b);

    // The address is given with its lowest bit set, yet the report must carry it with that bit
    // clear, as a write.
    ASSERT_TRUE(unit.WriteWithBuffer(EepromAddress | 1));
    ASSERT_TRUE(unit.WriteWithBuffer(EepromAddress));
    // The new byte joins the three already sent, so the next report counts four.
    unit.FillBuffer(0x0D);
    ASSERT_TRUE(unit.WriteWithBuffer(EepromAddress));

    ASSERT_EQ(hid.sentReports.size(), 3u);
    EXPECT_THAT(Prefix(hid.sentReports[0], 6), ElementsAre(0, EepromAddress, 3, 0x0A, 0x0B, 0x0C));
    EXPECT_THAT(Prefix(hid.sentReports[1], 6), ElementsAre(0, EepromAddress, 3, 0x0A, 0x0B, 0x0C));
    EXPECT_THAT(Prefix(hid.sentReports[2], 7), ElementsAre(0, EepromAddress, 4, 0x0A, 0x0B, 0x0C, 0x0D));
}

TEST_F(StagingTest, FullWriteBufferMakesTwentyTwoExchangesAndDropsTheOverflow) {
    OpenAdapter();
    unit.ClearWriteBuffer();
    // 129 bytes make 21 reports of six (126 bytes) and a last one of three, 22 in all, which is
    // why the last holds 126, 127 and 128.
    for (int i = 0; i < 129; ++i) unit.FillBuffer(static_cast<std::uint8_t>(i));
    unit.FillBuffer(0xEE);  // one past the buffer
    EXPECT_EQ(state.WriteCount, 129);

    ASSERT_TRUE(unit.WriteWithBuffer(ExpanderAddress));
    ASSERT_EQ(hid.sentReports.size(), 22u);
    EXPECT_THAT(Prefix(hid.sentReports.back(), 6), ElementsAre(0, ExpanderAddress, 3, 126, 127, 128));
}

TEST_F(StagingTest, ClearingTheWriteBufferOnlyResetsItsCount) {
    OpenAdapter();
    for (const std::uint8_t b : {1, 2, 3}) unit.FillBuffer(b);
    unit.ClearWriteBuffer();
    EXPECT_THAT(Bytes(state.WriteBuffer, state.WriteBuffer + 3), ElementsAre(1, 2, 3));
    // With the count back at 0, the 9 lands on index 0. The old 2 and 3 remain in memory but are
    // not sent, since the report takes its length from the count.
    unit.FillBuffer(9);
    ASSERT_TRUE(unit.WriteWithBuffer(ExpanderAddress));
    EXPECT_THAT(Prefix(hid.sentReports[0], 4), ElementsAre(0, ExpanderAddress, 1, 9));
    EXPECT_THAT(Bytes(state.WriteBuffer, state.WriteBuffer + 3), ElementsAre(9, 2, 3));
}

TEST_F(StagingTest, BytesStagedWhileClosedAreSentOnceOpen) {
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();
    unit.ClearWriteBuffer();
    unit.FillBuffer(0x55);
    // A write that fails because the adapter is closed must leave the count alone, or the same
    // call after Open would have no bytes to send.
    EXPECT_FALSE(unit.WriteWithBuffer(ExpanderAddress));
    EXPECT_EQ(state.WriteCount, 1);

    ASSERT_TRUE(unit.Open());
    EXPECT_TRUE(unit.WriteWithBuffer(ExpanderAddress));
    EXPECT_EQ(hid.interfaces[0].adapter->Pieces().back().data, Bytes{0x55});
}

TEST_F(StagingTest, BufferedReadIsTakenByteByByteInOrder) {
    OpenAdapter();
    hid.scriptedInputs = {InputReport(0, {5, 4, 3, 2, 1})};
    ASSERT_TRUE(unit.ReadWithBuffer(ExpanderAddress, 5));
    unit.ClearReadPointer();
    std::vector<int> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(unit.GetBuffer());
    EXPECT_THAT(taken, ElementsAre(5, 4, 3, 2, 1));
}

TEST_F(StagingTest, ReadPositionSurvivesANewRead) {
    OpenAdapter();
    hid.scriptedInputs = {InputReport(0, {10, 11, 12}), InputReport(0, {20, 21, 22})};
    ASSERT_TRUE(unit.ReadWithBuffer(ExpanderAddress, 3));
    unit.ClearReadPointer();
    EXPECT_EQ(unit.GetBuffer(), 10);
    EXPECT_EQ(unit.GetBuffer(), 11);
    // Two bytes were taken, so the position is 2. The new read replaces indexes 0 to 2, and the
    // next byte taken is its third, 22.
    ASSERT_TRUE(unit.ReadWithBuffer(ExpanderAddress, 3));
    EXPECT_EQ(unit.GetBuffer(), 22) << "the position stays at 2, not at the new read's start";
}

TEST_F(StagingTest, BytesPastTheLastReadAreLeftFromEarlierReads) {
    OpenAdapter();
    hid.scriptedInputs = {InputReport(0, {1, 2, 3, 4}), InputReport(0, {9})};
    ASSERT_TRUE(unit.ReadWithBuffer(ExpanderAddress, 4));
    // This one-byte read overwrites index 0 and leaves 2, 3 and 4 from the read before.
    ASSERT_TRUE(unit.ReadWithBuffer(ExpanderAddress, 1));
    unit.ClearReadPointer();
    std::vector<int> taken;
    for (int i = 0; i < 6; ++i) taken.push_back(unit.GetBuffer());
    EXPECT_THAT(taken, ElementsAre(9, 2, 3, 4, 0, 0)) << "never-read bytes are 0";
}

TEST_F(StagingTest, ReadPositionStopsAtTheEndOfTheBuffer) {
    StartUp();
    state.ReadBuffer[128] = 0x7F;
    // These calls take indexes 0 to 127, so the next one returns the last byte, at index 128.
    // After that the position stays at 129 and further calls return 0.
    for (int i = 0; i < 128; ++i) unit.GetBuffer();
    EXPECT_EQ(unit.GetBuffer(), 0x7F);
    EXPECT_EQ(state.ReadPosition, 129);
    EXPECT_EQ(unit.GetBuffer(), 0);
    EXPECT_EQ(state.ReadPosition, 129);
    unit.ClearReadPointer();
    EXPECT_EQ(state.ReadPosition, 0);
}

TEST_F(StagingTest, BufferedReadLongerThanTheBufferIsRefused) {
    OpenAdapter();
    EXPECT_TRUE(unit.ReadWithBuffer(ExpanderAddress, 129));
    // The accepted read of 129 bytes sent reports of its own; dropping them lets the check below
    // show that the refused reads sent none.
    hid.sentReports.clear();
    EXPECT_FALSE(unit.ReadWithBuffer(ExpanderAddress, 130));
    EXPECT_FALSE(unit.ReadWithBuffer(ExpanderAddress, 255));
    EXPECT_THAT(hid.sentReports, IsEmpty());
}

TEST_F(StagingTest, BufferedReadWhileClosedLeavesTheBufferUntouched) {
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();
    state.ReadBuffer[0] = 0x33;
    // The refusal has to come before the buffer is written, so the marker byte survives.
    EXPECT_FALSE(unit.ReadWithBuffer(ExpanderAddress, 1));
    EXPECT_EQ(state.ReadBuffer[0], 0x33);
}

TEST_F(StagingTest, StagingWorksTheSameOpenOrClosed) {
    // The adapter is not opened here: filling, taking and clearing work on the state alone.
    StartUp();
    unit.FillBuffer(1);
    unit.FillBuffer(2);
    EXPECT_EQ(state.WriteCount, 2);
    EXPECT_EQ(unit.GetBuffer(), 0);
    EXPECT_EQ(state.ReadPosition, 1);
    unit.ClearWriteBuffer();
    unit.ClearReadPointer();
    EXPECT_EQ(state.WriteCount, 0);
    EXPECT_EQ(state.ReadPosition, 0);
}

}  // namespace
}  // namespace mozavin::test
