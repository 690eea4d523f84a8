// SPDX-License-Identifier: MIT
// Transactions: several messages in one turn on the adapter, where the
// first failure ends them and says which message failed and how far it got.
#include <gmock/gmock.h>

#include <numeric>

#include "tests/i2c_unit_fixture.h"
#include "tests/support/forwarding_hid_services.h"

namespace mozavin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// FillEeprom must run after OpenAdapter, since it writes through unit; the tests that fill the
// EEPROM keep that order.
class TransactionTest : public UnitFixture {
protected:
    // The message points into data's own storage, so the vector must stay alive and keep its size
    // until the turn is over. For Reading, the received bytes land straight in that vector.
    static I2cMessage Writing(std::uint8_t address, Bytes& data) { return {address, false, data.data(), data.size()}; }
    static I2cMessage Reading(std::uint8_t address, Bytes& data) { return {address, true, data.data(), data.size()}; }

    // The EEPROM's cells 0xA0 to 0xAF hold their own numbers.
    void FillEeprom() {
        Bytes fill(17);
        std::iota(fill.begin(), fill.end(), 0x9F);
        fill[0] = 0xA0;
        // Each piece is a word pointer and up to five cells, six bytes at most, so that it goes
        // out as one piece. With at = 6 it is 0xA5 followed by 0xA5 to 0xA9; the last, at = 16, is
        // 0xAF followed by the single cell 0xAF.
        for (std::size_t at = 1; at < fill.size(); at += 5) {
            Bytes piece{static_cast<std::uint8_t>(0xA0 + at - 1)};
            piece.insert(piece.end(), fill.begin() + static_cast<long>(at),
                         fill.begin() + static_cast<long>(std::min(at + 5, fill.size())));
            // A failed ASSERT here leaves only this helper, and the calling test goes on. The last
            // argument is the index of the last byte, not a count.
            ASSERT_TRUE(unit.Write(EepromAddress, static_cast<std::uint8_t>(piece.size()), piece.data(),
                                   static_cast<std::int32_t>(piece.size()) - 1));
        }
        // The four writes above each took a lock and sent a report. Without this reset the tests'
        // own counts, such as one lock for a whole turn, would include them.
        hid.calls.clear();
        hid.sentReports.clear();
        hid.locksTaken = 0;
        Simulated().ClearPieces();
    }
};

TEST_F(TransactionTest, RegisterReadIsOneTurnOfItsWriteAndItsRead) {
    OpenAdapter();
    FillEeprom();
    Bytes reg{0xA5};
    // 0xEE occurs nowhere in the expected cells, so a byte the read left untouched shows up.
    Bytes cells(8, 0xEE);
    const I2cMessage turn[] = {Writing(EepromAddress, reg), Reading(EepromAddress, cells)};

    const TransactionOutcome outcome = unit.Transaction(turn);

    EXPECT_EQ(outcome.cause, Failure::None);
    // The write sets the word pointer to 0xA5, and the read goes on from there through both of its
    // pieces, up to 0xAC.
    EXPECT_THAT(cells, ElementsAre(0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC));
    EXPECT_EQ(hid.locksTaken, 1) << "one turn for both messages";
    EXPECT_EQ(hid.heldLocks, 0);
    // The register number is one piece of 1 byte; the 8 bytes read are split into 6 and 2.
    EXPECT_THAT(hid.SentPieceLengths(), ElementsAre(1, 6, 2));
    const auto& pieces = Simulated().Pieces();
    // An ASSERT, because the lines below index into pieces.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].addressByte, EepromAddress) << "a write's address byte has bit 0 clear";
    EXPECT_EQ(pieces[1].addressByte, EepromAddress | 1) << "a read's has it set";
}

// Where a failing transaction stopped: the message, the bytes of it done
// before the failing piece, and nothing sent after it.
struct FailureCase {
    const char* name;
    std::vector<std::uint8_t> statuses;  // the answers' status bytes, piece by piece
    std::size_t failingRead = 0;         // the receive that fails, counted from 1; 0 for none
    Failure cause;
    // Counted from 0, unlike failingRead.
    std::size_t failedMessage;
    // Counts bytes of the failed message alone; those of earlier messages are not added.
    std::size_t done;
    // Includes the failing piece, whose report has gone out before its answer is judged.
    std::size_t piecesSent;
};

// By name: the record's padding is nothing to print.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class TransactionFailureTest : public TransactionTest, public ::testing::WithParamInterface<FailureCase> {};

// Three messages: a write of 8 bytes (pieces 6 and 2), a read of 13 (6, 6
// and 1) and a write of 1.
TEST_P(TransactionFailureTest, FirstFailureEndsTheTurnAndSaysWhere) {
    const FailureCase& c = GetParam();
    OpenAdapter();
    // One scripted answer serves one piece, in sending order across the messages: answers 1 and 2
    // belong to the first write, 3 to 5 to the read, 6 to the last write.
    for (const std::uint8_t status : c.statuses) hid.scriptedInputs.push_back(InputReport(status));
    if (c.failingRead != 0) hid.failingReads = {c.failingRead};
    Bytes first(8, 0x11);
    Bytes second(13, 0xEE);
    Bytes third{0x33};
    const I2cMessage turn[] = {Writing(ExpanderAddress, first), Reading(ExpanderAddress, second),
                                   Writing(ExpanderAddress, third)};

    const TransactionOutcome outcome = unit.Transaction(turn);

    EXPECT_EQ(outcome.cause, c.cause);
    EXPECT_EQ(outcome.failedMessage, c.failedMessage);
    EXPECT_EQ(outcome.done, c.done);
    EXPECT_EQ(hid.sentReports.size(), c.piecesSent);
    EXPECT_EQ(hid.heldLocks, 0) << "the turn ends however it failed";
    EXPECT_EQ(unit.LastFailure().cause, c.cause);
}

// In ReadRefusedAtItsSecondPiece the fourth answer has status 1. Two pieces went to the write, so
// this is the read's second: message 1, 6 bytes done, 4 reports sent. In
// ReceiveOfTheReadsLastPieceFails the fifth receive fails after 6 + 6 bytes of the read, hence 12
// done and a different cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionFailureTest,
    ::testing::Values(FailureCase{"FirstPieceRefused", {1}, 0, Failure::NotAcknowledged, 0, 0, 1},
                      FailureCase{"SecondPieceOfTheWriteRefused", {0, 1}, 0, Failure::NotAcknowledged, 0, 6, 2},
                      FailureCase{"ReadRefusedAtItsSecondPiece", {0, 0, 0, 1}, 0, Failure::NotAcknowledged, 1, 6, 4},
                      FailureCase{"LastMessageRefused", {0, 0, 0, 0, 0, 1}, 0, Failure::NotAcknowledged, 2, 0, 6},
                      FailureCase{"ReceiveOfTheReadsLastPieceFails", {0, 0, 0, 0}, 5, Failure::ExchangeFailed, 1, 12,
                                  5}),
    [](const auto& param) { return std::string(param.param.name); });

// The 12 bytes take two pieces; the first is answered with 0x40 to 0x45 and the second receive
// fails. A caller must go by done, because the buffer beyond it is overwritten too, with stale
// bytes.
TEST_F(TransactionTest, FailedExchangeLeavesTheBytesOfTheReadAsTheAdapterLastDeliveredThem) {
    OpenAdapter();
    Bytes data(6);
    std::iota(data.begin(), data.end(), 0x40);
    hid.scriptedInputs = {InputReport(0, data)};
    hid.failingReads = {2};
    Bytes cells(12, 0xEE);
    const I2cMessage turn[] = {Reading(ExpanderAddress, cells)};

    const TransactionOutcome outcome = unit.Transaction(turn);

    EXPECT_EQ(outcome.cause, Failure::ExchangeFailed);
    EXPECT_EQ(outcome.done, 6u);
    EXPECT_THAT(Bytes(cells.begin(), cells.begin() + 6), ElementsAreArray(data));
    EXPECT_THAT(Bytes(cells.begin() + 6, cells.end()), ElementsAreArray(data))
        << "the failed receive left the input report as the last answer had it";
}

TEST_F(TransactionTest, RefusedArgumentsSendNothing) {
    OpenAdapter();
    Bytes one{1};
    Bytes tooLong(MaxMessageLength + 1);
    // All the messages share the one byte; only their number is at fault.
    const std::vector<I2cMessage> tooMany(MaxTransactionMessages + 1, Writing(EepromAddress, one));
    // In the last case the first message is valid by itself, so every message has to be checked
    // before the first is sent.
    const std::vector<std::pair<const char*, std::vector<I2cMessage>>> cases = {
        {"no message", {}},
        {"one message too many", tooMany},
        {"no data", {{EepromAddress, false, nullptr, 1}}},
        {"no bytes", {{EepromAddress, true, one.data(), 0}}},
        {"a message longer than 255 bytes", {Writing(EepromAddress, one), Reading(EepromAddress, tooLong)}},
    };
    for (const auto& [name, refused] : cases) {
        EXPECT_EQ(unit.Transaction(refused).cause, Failure::InvalidArguments) << name;
    }
    EXPECT_TRUE(hid.calls.empty()) << "not even a lock";

    // The largest count accepted, one below the refused tooMany.
    const std::vector<I2cMessage> most(MaxTransactionMessages, Writing(ExpanderAddress, one));
    EXPECT_EQ(unit.Transaction(most).cause, Failure::None) << "42 messages are allowed";
}

TEST_F(TransactionTest, RefusedWhileClosedAndWhenTheReportsCannotCarryARead) {
    StartUp();
    Bytes one{1};
    const I2cMessage turn[] = {Writing(EepromAddress, one), Reading(EepromAddress, one)};
    // Nothing has been opened yet; StartUp alone does not do it.
    EXPECT_EQ(unit.Transaction(turn).cause, Failure::NotOpen);

    // Input reports of 3 bytes reach the status byte but carry no data.
    hid.interfaces.push_back(AdapterInterface("/dev/adapter", 3, ReportLength));
    ASSERT_TRUE(unit.Open());
    // Drops the calls made by Open, so that the count below is the transaction's own.
    hid.calls.clear();
    EXPECT_EQ(unit.Transaction(turn).cause, Failure::ReportsDoNotFit);
    EXPECT_EQ(hid.Count("WriteReport"), 0u) << "not even the write that would fit";
}

// Services that take a whole turn at once, as a bus that runs every message
// in one request does: every piece is built before any is answered.
class WholeTurnServices final : public ForwardingHidServices {
public:
    using ForwardingHidServices::ForwardingHidServices;

    // False means that the exchange itself failed. A piece refused by its answer is reported
    // through Take, and the result is still true.
    bool ExchangePieces(DeviceHandle handle, TurnPieces& pieces, std::uint8_t* output, std::size_t outputLength,
                        std::uint8_t* input, std::size_t inputLength) override {
        std::vector<Bytes> outputs;
        for (std::size_t piece = 0; piece < pieces.Count(); ++piece) {
            pieces.Build(piece, output);
            // Build reuses the one output buffer, so each report is copied before the next
            // overwrites it.
            outputs.emplace_back(output, output + outputLength);
            messageOfPiece.push_back(pieces.MessageOf(piece));
        }
        if (failWholeTurn) return false;
        for (std::size_t piece = 0; piece < outputs.size(); ++piece) {
            // A failed write is not followed by a receive.
            if (!WriteReport(handle, outputs[piece].data(), outputLength) || !ReadReport(handle, input, inputLength)) {
                return false;
            }
            // Take returns false when the turn must end here; the remaining pieces, though built,
            // are not sent.
            if (!pieces.Take(piece, input)) return true;
        }
        return true;
    }

    // Grows with each turn and is not cleared, so it must be checked before a second turn runs.
    std::vector<std::size_t> messageOfPiece;
    bool failWholeTurn = false;
};

TEST_F(TransactionTest, ServicesThatTakeTheWholeTurnSeeEveryPieceWithItsMessage) {
    OpenAdapter();
    FillEeprom();
    WholeTurnServices whole(hid);
    // Shares the fixture's state, which is why the adapter opened through unit is open here as
    // well. FillEeprom still writes through unit and leaves messageOfPiece empty.
    I2C_Unit wholeUnit(state, whole, this->messages);
    Bytes reg{0xA2};
    Bytes cells(7, 0xEE);
    const I2cMessage turn[] = {Writing(EepromAddress, reg), Reading(EepromAddress, cells)};

    EXPECT_EQ(wholeUnit.Transaction(turn).cause, Failure::None);
    // One piece for the register number, then 6 and 1 for the seven bytes read.
    EXPECT_THAT(whole.messageOfPiece, ElementsAre(0, 1, 1));
    EXPECT_THAT(cells, ElementsAre(0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8));

    // A turn that failed before any answer came fails at its first message.
    whole.failWholeTurn = true;
    const TransactionOutcome failed = wholeUnit.Transaction(turn);
    EXPECT_EQ(failed.cause, Failure::ExchangeFailed);
    EXPECT_EQ(failed.failedMessage, 0u);
    EXPECT_EQ(failed.done, 0u);
}

TEST_F(TransactionTest, WritesAndReadsAreEachATurnOfOneMessage) {
    OpenAdapter();
    Bytes data(13, 0x5A);
    ASSERT_TRUE(unit.Write(EepromAddress, 13, data.data(), 12));
    ASSERT_TRUE(unit.Read(EepromAddress, 13, data.data(), 12));
    // One lock for each call, although each sends three pieces.
    EXPECT_EQ(hid.locksTaken, 2);
    EXPECT_THAT(hid.SentPieceLengths(), ElementsAre(6, 6, 1, 6, 6, 1));
}

}  // namespace
}  // namespace mozavin::test
