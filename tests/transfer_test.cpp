// SPDX-License-Identifier: MIT
// I2C writes and reads carried by HID report exchanges.
#include <gmock/gmock.h>

#include <numeric>

#include "tests/i2c_unit_fixture.h"

namespace mozavin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class TransferTest : public UnitFixture {};

// Bytes count up from first, so a misplaced or repeated piece shows in the values. The default
// start of 1 makes the longest transfer, 255 bytes, run from 1 to 255 without wrapping to 0.
Bytes Sequence(std::size_t count, std::uint8_t first = 1) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The expected split, worked out apart from the library: 13 gives 6, 6, 1, and 0 gives an empty
// list, meaning no exchange at all.
std::vector<int> PieceLengthsFor(int count) {
    std::vector<int> lengths;
    for (int left = count; left > 0; left -= 6) lengths.push_back(std::min(left, 6));
    return lengths;
}

class TransferPieceTest : public UnitFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TransferPieceTest, WriteMakesOneExchangePerStartedGroupOfSix) {
    OpenAdapter();
    const int count = GetParam();
    const Bytes data = Sequence(static_cast<std::size_t>(count));

    // The last index is count - 1, which is -1 for the empty transfer; that must still succeed.
    EXPECT_TRUE(unit.Write(ExpanderAddress, static_cast<std::uint8_t>(count), data.data(), count - 1));
    EXPECT_EQ(hid.SentPieceLengths(), PieceLengthsFor(count));
    EXPECT_EQ(hid.Count("ReadReport"), PieceLengthsFor(count).size());
    for (const auto& report : hid.sentReports) EXPECT_EQ(report.size(), ReportLength) << "whole reports only";
}

TEST_P(TransferPieceTest, ReadMakesOneExchangePerStartedGroupOfSix) {
    OpenAdapter();
    const int count = GetParam();
    // One guard byte follows the requested ones. It also keeps the array non-empty when count is
    // 0.
    Bytes data(static_cast<std::size_t>(count) + 1, 0xEE);

    // The last index given is the guard's own, so only the count can keep the read from touching
    // it.
    EXPECT_TRUE(unit.Read(ExpanderAddress, static_cast<std::uint8_t>(count), data.data(), count));
    EXPECT_EQ(hid.SentPieceLengths(), PieceLengthsFor(count));
    EXPECT_EQ(data.back(), 0xEE) << "nothing lands past the count";
}

// The edges of the split: nothing, a lone byte, one full piece, one byte over (6 + 1), two full
// pieces and one, a count above 127 that would turn negative in a signed byte, and the largest
// count a byte holds.
INSTANTIATE_TEST_SUITE_P(Counts, TransferPieceTest, ::testing::Values(0, 1, 6, 7, 13, 129, 255));

TEST_F(TransferTest, LongestTransferEndsWithAPieceOfThree) {
    OpenAdapter();
    const Bytes data = Sequence(255);
    ASSERT_TRUE(unit.Write(EepromAddress, 255, data.data(), 254));
    ASSERT_EQ(hid.sentReports.size(), 43u);
    // 42 full pieces carry 252 bytes, so the 43rd carries the remaining 3. Byte 2 of a report is
    // its piece length, after the report id and the address.
    EXPECT_EQ(hid.sentReports.back()[2], 3);
}

// Bit 0 of the given address is overridden by the operation, whichever way the caller set it: 0xA1
// is written as 0xA0, and 0xA0 is read as 0xA1.
TEST_F(TransferTest, ReportsCarryTheAddressWithItsDirectionBit) {
    OpenAdapter();
    const struct {
        std::uint8_t given;
        bool read;
        std::uint8_t sent;
    } cases[] = {{0xA1, false, 0xA0}, {0xA0, false, 0xA0}, {0xA0, true, 0xA1}, {0xA1, true, 0xA1},
                 {0x00, true, 0x01}, {0xFF, false, 0xFE}};
    for (const auto& c : cases) {
        hid.sentReports.clear();
        std::uint8_t byte = 0;
        // The results are ignored because some of these addresses need not have a chip; the report
        // is sent either way.
        if (c.read) {
            unit.Read(c.given, 1, &byte, 0);
        } else {
            unit.Write(c.given, 1, &byte, 0);
        }
        ASSERT_EQ(hid.sentReports.size(), 1u);
        EXPECT_EQ(hid.sentReports[0][0], 0) << "report id";
        EXPECT_EQ(hid.sentReports[0][1], c.sent) << "address " << int(c.given) << (c.read ? " read" : " write");
    }
}

TEST_F(TransferTest, WriteReportLaysOutIdAddressLengthAndData) {
    OpenAdapter();
    const Bytes data{0x12, 0x34};
    ASSERT_TRUE(unit.Write(EepromAddress, 2, data.data(), 1));
    EXPECT_THAT(Prefix(hid.sentReports[0], 5), ElementsAre(0x00, EepromAddress, 0x02, 0x12, 0x34));
}

TEST_F(TransferTest, ReadTakesItsBytesFromInputBytesThreeOnward) {
    OpenAdapter();
    // Four data bytes are scripted but three are asked for, so 0x44 has to stay behind: data has
    // no room for it.
    hid.scriptedInputs = {InputReport(0x00, {0x11, 0x22, 0x33, 0x44})};
    Bytes data(3, 0);
    ASSERT_TRUE(unit.Read(EepromAddress, 3, data.data(), 2));
    EXPECT_THAT(Prefix(hid.sentReports[0], 3), ElementsAre(0x00, EepromAddress | 1, 0x03));
    EXPECT_THAT(data, ElementsAre(0x11, 0x22, 0x33));
}

// The output report is not cleared between pieces. Eight bytes go as 1 to 6, then 7 and 8 over the
// first two places, with 3 to 6 still behind them; the length byte tells which count.
TEST_F(TransferTest, ShorterPieceLeavesTheEarlierPieceTailInTheReport) {
    OpenAdapter();
    const Bytes data = Sequence(8);
    ASSERT_TRUE(unit.Write(EepromAddress, 8, data.data(), 7));
    ASSERT_EQ(hid.sentReports.size(), 2u);
    EXPECT_THAT(Prefix(hid.sentReports[0], 9), ElementsAre(0, EepromAddress, 6, 1, 2, 3, 4, 5, 6));
    EXPECT_THAT(Prefix(hid.sentReports[1], 9), ElementsAre(0, EepromAddress, 2, 7, 8, 3, 4, 5, 6));

    // A read piece touches only the header; the data bytes stay as written.
    std::uint8_t byte = 0;
    ASSERT_TRUE(unit.Read(EepromAddress, 1, &byte, 0));
    EXPECT_THAT(Prefix(hid.sentReports[2], 9), ElementsAre(0, EepromAddress | 1, 1, 7, 8, 3, 4, 5, 6));
}

TEST_F(TransferTest, OnlyBitZeroOfTheStatusByteMeansFailure) {
    OpenAdapter();
    const struct {
        std::uint8_t status;
        bool succeeds;
    } cases[] = {{0x00, true}, {0xFE, true}, {0x01, false}, {0xFF, false}, {0x81, false}};
    for (const auto& c : cases) {
        const std::uint8_t byte = 0x5A;
        // Set again before each transfer, since a one-byte transfer uses up one input report.
        hid.scriptedInputs = {InputReport(c.status)};
        EXPECT_EQ(unit.Write(ExpanderAddress, 1, &byte, 0), c.succeeds) << "status " << int(c.status);
        std::uint8_t read = 0;
        hid.scriptedInputs = {InputReport(c.status, {0x77})};
        EXPECT_EQ(unit.Read(ExpanderAddress, 1, &read, 0), c.succeeds) << "status " << int(c.status);
        EXPECT_EQ(read, 0x77) << "the piece's bytes are copied whatever the status";
    }
}

TEST_F(TransferTest, FailingStatusStopsAWriteAfterThatPiece) {
    OpenAdapter();
    // Thirteen bytes need three exchanges. The second reports failure, and the third answer is
    // good, so only stopping early can make the write fail with two reports sent.
    hid.scriptedInputs = {InputReport(0x00), InputReport(0x01), InputReport(0x00)};
    const Bytes data = Sequence(13);

    EXPECT_FALSE(unit.Write(EepromAddress, 13, data.data(), 12));
    EXPECT_EQ(hid.sentReports.size(), 2u) << "the third piece is never sent";
    EXPECT_TRUE(unit.Opened()) << "a failed transfer leaves the connection open";
}

TEST_F(TransferTest, FailedSendOfAReadCopiesTheLastInputReportAgain) {
    OpenAdapter();
    hid.scriptedInputs = {InputReport(0x00, Sequence(6, 0x10))};
    // Failing calls are named by their running number, so this picks the second send from here on.
    hid.failingWrites = {hid.Count("WriteReport") + 2};
    Bytes data(18, 0xEE);

    EXPECT_FALSE(unit.Read(EepromAddress, 18, data.data(), 17));
    EXPECT_EQ(hid.Count("WriteReport"), 2u);
    EXPECT_EQ(hid.Count("ReadReport"), 1u) << "no receive after a failed send";
    const Bytes firstPiece = Sequence(6, 0x10);
    EXPECT_THAT(Bytes(data.begin(), data.begin() + 6), ElementsAreArray(firstPiece));
    // The copy step runs even though the second send failed, and takes what the input buffer still
    // holds. Bytes 6 to 11 therefore repeat the first piece, and 12 to 17 keep their fill because
    // the loop then ends. A caller must not use the data of a failed read.
    EXPECT_THAT(Bytes(data.begin() + 6, data.begin() + 12), ElementsAreArray(firstPiece));
    EXPECT_THAT(Bytes(data.begin() + 12, data.end()), ElementsAreArray(Bytes(6, 0xEE)));
    EXPECT_TRUE(unit.Opened());
}

TEST_F(TransferTest, FailedReceiveStopsAWrite) {
    OpenAdapter();
    // The first receive fails, so the remaining two pieces of the thirteen bytes are not sent.
    hid.failingReads = {1};
    const Bytes data = Sequence(13);
    EXPECT_FALSE(unit.Write(EepromAddress, 13, data.data(), 12));
    EXPECT_EQ(hid.Count("WriteReport"), 1u);
}

TEST_F(TransferTest, WriteOnlyReadsTheCallersArray) {
    OpenAdapter();
    Bytes data = Sequence(20);
    const Bytes before = data;
    ASSERT_TRUE(unit.Write(EepromAddress, 20, data.data(), 19));
    EXPECT_EQ(data, before);
}

TEST_F(TransferTest, WriteAndReadBackTheEeprom) {
    OpenAdapter();
    const Bytes written{0x10, 0xDE, 0xAD, 0xBE, 0xEF};  // word address, then data
    ASSERT_TRUE(unit.Write(EepromAddress, 5, written.data(), 4));
    // The write above moved the chip's word address past the data, so it is set back to 0x10
    // before reading.
    const std::uint8_t pointer = 0x10;
    ASSERT_TRUE(unit.Write(EepromAddress, 1, &pointer, 0));
    Bytes read(4, 0);
    ASSERT_TRUE(unit.Read(EepromAddress | 1, 4, read.data(), 3));
    EXPECT_THAT(read, ElementsAre(0xDE, 0xAD, 0xBE, 0xEF));
}

TEST_F(TransferTest, AbsentChipFailsByTheStatusBit) {
    OpenAdapter();
    std::uint8_t byte = 0;
    EXPECT_FALSE(unit.Read(AbsentAddress, 1, &byte, 0));
    EXPECT_FALSE(unit.Write(AbsentAddress, 1, &byte, 0));
    // Both attempts reached the bus once, so the failure comes from the answer and not from a
    // refusal beforehand.
    EXPECT_EQ(hid.sentReports.size(), 2u);
}

TEST_F(TransferTest, TransfersRefuseToRunWhileClosed) {
    // An adapter is present but not opened, so the refusals come from the closed state. Even a
    // count of 0 fails here, unlike on an open connection.
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();
    Bytes data(6, 0xEE);
    for (const std::uint8_t count : {0, 1, 6}) {
        EXPECT_FALSE(unit.Write(EepromAddress, count, data.data(), 5));
        EXPECT_FALSE(unit.Read(EepromAddress, count, data.data(), 5));
    }
    EXPECT_THAT(data, ElementsAreArray(Bytes(6, 0xEE)));
    EXPECT_EQ(hid.Count("WriteReport"), 0u);
}

TEST_F(TransferTest, EmptyTransferSucceedsWithoutAnExchange) {
    OpenAdapter();
    std::uint8_t byte = 0xEE;
    // With nothing to transfer, neither the missing array nor the last index of -1 counts as an
    // invalid argument.
    EXPECT_TRUE(unit.Write(EepromAddress, 0, nullptr, -1));
    EXPECT_TRUE(unit.Read(EepromAddress, 0, &byte, 0));
    EXPECT_EQ(byte, 0xEE);
    EXPECT_THAT(hid.calls, IsEmpty());
}

// A write sends from elements 0 to the last index only, so it refuses a
// count beyond them; a read trusts the caller's room for count bytes,
// whatever last index it passes. Only a missing array is refused by both.
TEST_F(TransferTest, WriteRefusesACountBeyondTheLastIndexWhileReadTrustsTheCount) {
    OpenAdapter();
    // A write needs count elements in 0 to lastIndex: 4 bytes fit a last index of 3, 5 do not. The
    // extreme indexes 0x7FFFFFFF and INT32_MIN catch arithmetic that would overflow, such as
    // adding 1 to the index.
    const struct {
        std::uint8_t count;
        std::int32_t lastIndex;
        bool usesNull;
        bool writeAccepted;
        bool readAccepted;
    } cases[] = {
        {4, 3, false, true, true},          {5, 3, false, false, true},   {1, -1, false, false, true},
        {255, 3, false, false, true},       {5, 0, false, false, true},   {7, 5, false, false, true},
        {1, -5, false, false, true},        {1, 0, true, false, false},   {0, -1, true, true, true},
        {4, 0x7FFFFFFF, false, true, true}, {255, 254, false, true, true}, {6, INT32_MIN, false, false, true},
    };
    for (const auto& c : cases) {
        const auto label = ::testing::Message() << int(c.count) << " bytes, last index " << c.lastIndex;
        // Room for the largest count, because accepted reads fill count bytes even when the last
        // index claims fewer.
        Bytes room(255, 0xEE);
        std::uint8_t* array = c.usesNull ? nullptr : room.data();

        hid.sentReports.clear();
        EXPECT_EQ(unit.Write(ExpanderAddress, c.count, array, c.lastIndex), c.writeAccepted) << label;
        // No report is expected for a refused write, nor for an accepted one of 0 bytes.
        EXPECT_EQ(hid.sentReports.empty(), !c.writeAccepted || c.count == 0) << label;
        if (!c.writeAccepted) {
            EXPECT_EQ(unit.LastFailure().cause, Failure::InvalidArguments) << label;
        }

        hid.sentReports.clear();
        EXPECT_EQ(unit.Read(ExpanderAddress, c.count, array, c.lastIndex), c.readAccepted) << label;
        EXPECT_EQ(hid.SentPieceLengths(), c.readAccepted ? PieceLengthsFor(c.count) : std::vector<int>{}) << label;
        if (!c.readAccepted) {
            EXPECT_EQ(unit.LastFailure().cause, Failure::InvalidArguments) << label;
        }
    }
}

// Report lengths include the report id. A write piece holds at most output - 3 bytes and a read
// piece at most input - 3, both capped at six: an output of 5 gives pieces of 2, an input of 6
// gives pieces of 3. Either direction also needs the other report's fixed part: 3 output bytes for
// the header, 2 input bytes up to the status.
struct ShortReportCase {
    const char* name;
    std::uint16_t output;
    std::uint16_t input;
    std::vector<int> writePieces;  // empty: refused without exchange
    std::vector<int> readPieces;
    // Lets a failing case print its name instead of its raw bytes.
    friend void PrintTo(const ShortReportCase& c, std::ostream* os) { *os << c.name; }
};

class TransferShortReportTest : public UnitFixture, public ::testing::WithParamInterface<ShortReportCase> {};

TEST_P(TransferShortReportTest, PiecesNeverCarryMoreThanTheReportsHold) {
    const ShortReportCase& c = GetParam();
    // The input length goes first here, the reverse of the struct's order; both are 16-bit
    // numbers, so swapping them would still compile.
    OpenAdapter(c.input, c.output);
    Bytes data = Sequence(8);

    EXPECT_EQ(unit.Write(ExpanderAddress, 8, data.data(), 7), !c.writePieces.empty());
    EXPECT_EQ(hid.SentPieceLengths(), c.writePieces);
    hid.sentReports.clear();
    EXPECT_EQ(unit.Read(ExpanderAddress, 8, data.data(), 7), !c.readPieces.empty());
    EXPECT_EQ(hid.SentPieceLengths(), c.readPieces);
}

// The names become part of the test names, so they must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TransferShortReportTest,
    ::testing::Values(ShortReportCase{"FullPieces", 9, 9, {6, 2}, {6, 2}},
                      ShortReportCase{"OutputHoldsTwo", 5, 9, {2, 2, 2, 2}, {6, 2}},
                      ShortReportCase{"InputHoldsThree", 9, 6, {6, 2}, {3, 3, 2}},
                      ShortReportCase{"OutputOnlyHeader", 3, 9, {}, {6, 2}},
                      ShortReportCase{"OutputShortOfHeader", 2, 9, {}, {}},
                      ShortReportCase{"InputOnlyStatus", 9, 2, {6, 2}, {}},
                      ShortReportCase{"InputShortOfStatus", 9, 1, {}, {}},
                      ShortReportCase{"NoReportsAtAll", 0, 0, {}, {}}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace mozavin::test
