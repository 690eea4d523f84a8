// SPDX-License-Identifier: MIT
// The Windows connections' count of answers (hid/windows/answer_ledger.h),
// on the host: programs on one simulated adapter whose every answer reaches
// every handle open when it arrives, a clock that moves only when someone
// waits, and counts shared the way the named mapping shares them. Each case
// checks that no piece is ever given another piece's answer, and what the
// rule costs in waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hid/windows/answer_ledger.h"

namespace mozavin::win32 {
namespace {

class FakeClock final : public MillisecondClock {
public:
    std::uint64_t NowMs() const override { return now; }
    std::uint64_t now = 1000;
};

// The named mapping: one record for every program on the adapter.
class FakeCounts final : public SharedCounts {
public:
    std::uint32_t Sent() const override { return sent; }
    std::uint32_t Settled() const override { return settled; }
    void SetSent(std::uint32_t value) override { sent = value; }
    void SetSettled(std::uint32_t value) override { settled = value; }
    std::uint32_t Join() override { return connections++; }
    void Leave() override { --connections; }

    std::uint32_t sent = 0;
    std::uint32_t settled = 0;
    std::uint32_t connections = 0;
};

// A report the adapter sent: the answer to one piece, or a stray (-1).
struct Report {
    std::uint64_t arrivesAt;
    int piece;
};

// The adapter: each answer reaches every handle open when it arrives.
struct Adapter {
    std::vector<Report> reports;
    int pieces = 0;
};

// One handle's queue: the adapter's reports that arrived while it was open,
// each taken once, in the order they arrived. A driver that fills the
// queues one after another gives some handles their copy lagMs late; a
// handle opened meanwhile gets one too. A queue that holds room reports
// loses the oldest.
class FakeQueue final : public AnswerQueue {
public:
    FakeQueue(Adapter& adapter, FakeClock& clock, std::uint32_t lagMs, std::size_t room)
        : adapter_(adapter), clock_(clock), openedAt_(clock.now), lagMs_(lagMs), room_(room) {}

    Wait SkipNext(std::uint32_t waitMs) override { return Take(waitMs) ? Wait::Came : Wait::Quiet; }
    // A read started by the drop waits the grace from its start.
    void DropWaiting(std::uint32_t graceMs) override {
        const std::uint64_t end = clock_.now + graceMs;
        while (Take(static_cast<std::uint32_t>(end > clock_.now ? end - clock_.now : 0))) {
        }
    }

    // The next report within waitMs, the clock moved to its arrival or to
    // the end of the wait.
    std::optional<int> Take(std::uint32_t waitMs) {
        LoseOverflow();
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < adapter_.reports.size(); ++i) {
            if (ReachesAt(i) <= openedAt_ || consumed_.count(i) != 0) continue;
            if (!next || ReachesAt(i) < ReachesAt(*next)) next = i;
        }
        if (!next || ReachesAt(*next) > clock_.now + waitMs) {
            clock_.now += waitMs;
            return std::nullopt;
        }
        consumed_.insert(*next);
        clock_.now = std::max(clock_.now, ReachesAt(*next));
        return adapter_.reports[*next].piece;
    }

private:
    std::uint64_t ReachesAt(std::size_t report) const { return adapter_.reports[report].arrivesAt + lagMs_; }
    bool Waiting(std::size_t report) const {
        return ReachesAt(report) > openedAt_ && ReachesAt(report) <= clock_.now && consumed_.count(report) == 0;
    }
    void LoseOverflow() {
        std::vector<std::size_t> waiting;
        for (std::size_t i = 0; i < adapter_.reports.size(); ++i) {
            if (Waiting(i)) waiting.push_back(i);
        }
        std::sort(waiting.begin(), waiting.end(),
                  [this](std::size_t a, std::size_t b) { return ReachesAt(a) < ReachesAt(b); });
        for (std::size_t i = 0; i + room_ < waiting.size(); ++i) consumed_.insert(waiting[i]);
    }

    Adapter& adapter_;
    FakeClock& clock_;
    const std::uint64_t openedAt_;
    const std::uint32_t lagMs_;
    const std::size_t room_;
    std::set<std::size_t> consumed_;
};

// A connection as the Windows services drive it: the ledger around each
// write and read, one piece a transfer.
class Connection {
public:
    Connection(Adapter& adapter, FakeCounts& counts, FakeClock& clock, std::uint32_t lagMs, std::size_t room)
        : adapter_(adapter), clock_(clock), queue_(adapter, clock, lagMs, room), ledger_(counts, clock) {}

    enum class Outcome { Right, Wrong, TimedOut };

    // One piece whose answer comes answerDelayMs after it is written.
    Outcome Exchange(std::uint32_t timeoutMs, std::uint32_t answerDelayMs) {
        return Receive(timeoutMs, Send(timeoutMs, answerDelayMs));
    }
    int Send(std::uint32_t timeoutMs, std::uint32_t answerDelayMs) {
        ledger_.BeforePiece(queue_, timeoutMs);
        const int piece = ++adapter_.pieces;
        adapter_.reports.push_back({clock_.now + answerDelayMs, piece});
        return piece;
    }
    Outcome Receive(std::uint32_t timeoutMs, int piece) {
        const std::optional<int> answer = queue_.Take(timeoutMs);
        Outcome outcome = Outcome::TimedOut;
        if (answer) {
            ledger_.AnswerTaken();
            outcome = *answer == piece ? Outcome::Right : Outcome::Wrong;
        } else {
            ledger_.TimedOut();
        }
        ledger_.EndTurn(queue_, timeoutMs);
        return outcome;
    }

    // A piece counted and never sent: the system refused the write.
    void RefusedWrite(std::uint32_t timeoutMs) {
        ledger_.BeforePiece(queue_, timeoutMs);
        ledger_.NotWritten();
        ledger_.EndTurn(queue_, timeoutMs);
    }

    // The program ended in its turn, its piece counted and not written.
    void DiesBeforeWriting(std::uint32_t timeoutMs) { ledger_.BeforePiece(queue_, timeoutMs); }

    std::uint32_t Owed() const { return ledger_.Owed(); }

private:
    Adapter& adapter_;
    FakeClock& clock_;
    FakeQueue queue_;
    AnswerLedger ledger_;
};

using Outcome = Connection::Outcome;

class AnswerLedgerTest : public ::testing::Test {
protected:
    std::unique_ptr<Connection> Open(std::uint32_t lagMs = 0, std::size_t room = 1000) {
        return std::make_unique<Connection>(adapter_, counts_, clock_, lagMs, room);
    }
    void Stray(std::uint32_t inMs) { adapter_.reports.push_back({clock_.now + inMs, -1}); }
    void Pass(std::uint32_t ms) { clock_.now += ms; }

    FakeClock clock_;
    FakeCounts counts_;
    Adapter adapter_;
};

constexpr std::uint32_t TimeoutMs = 200;
constexpr std::uint32_t PromptMs = 2;

// A piece times out on an adapter whose answers come late; then a piece
// with a long time-out, on the same connection, on a connection that the
// same program opens again after closing the first, or on another
// program's connection opened after the time-out while the first program
// is still on the adapter. The late answer is never taken for that piece.
TEST_F(AnswerLedgerTest, ALateAnswerIsNeverTakenForTheNextPiece) {
    enum class Next { SameConnection, ReopenedBySameProgram, AnotherProgramAfterTheTimeOut };
    const struct {
        const char* what;
        Next next;
        std::uint32_t lateMs;
    } cases[] = {
        {"same connection, 1.5x", Next::SameConnection, TimeoutMs * 3 / 2},
        {"same connection, 3x", Next::SameConnection, TimeoutMs * 3},
        {"reopened, 1.5x", Next::ReopenedBySameProgram, TimeoutMs * 3 / 2},
        {"reopened, 3x", Next::ReopenedBySameProgram, TimeoutMs * 3},
        {"another program, 1.5x", Next::AnotherProgramAfterTheTimeOut, TimeoutMs * 3 / 2},
        {"another program, 3x", Next::AnotherProgramAfterTheTimeOut, TimeoutMs * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = Open();
        ASSERT_EQ(first->Exchange(TimeoutMs, PromptMs), Outcome::Right);
        ASSERT_EQ(first->Exchange(TimeoutMs, c.lateMs), Outcome::TimedOut);
        std::unique_ptr<Connection> next;
        switch (c.next) {
            case Next::SameConnection: break;
            case Next::ReopenedBySameProgram:
                first.reset();
                next = Open();
                break;
            case Next::AnotherProgramAfterTheTimeOut: next = Open(); break;
        }
        Connection& reader = next ? *next : *first;
        // The piece's own answer is slow too: a prompt one would only hide
        // the late answer behind it.
        EXPECT_EQ(reader.Exchange(5 * TimeoutMs, TimeoutMs / 2), Outcome::Right);
        EXPECT_EQ(reader.Exchange(5 * TimeoutMs, PromptMs), Outcome::Right);
        if (first && next) {
            EXPECT_EQ(first->Exchange(TimeoutMs, PromptMs), Outcome::Right);
        }
    }
}

// Two connections take turns: each owes the other's answers, which reach
// its queue too, and takes them before its own piece, however late the
// other's answers came within the time-out; reports nobody asked for are
// dropped.
TEST_F(AnswerLedgerTest, OwedAnswersAreTakenAndStraysDropped) {
    const struct {
        const char* what;
        std::uint32_t answerMs;
        int straysBefore;
    } cases[] = {
        {"prompt answers", PromptMs, 0},
        {"slow answers", TimeoutMs - 10, 0},
        {"a stray before each piece", PromptMs, 1},
        {"three strays before each piece", PromptMs, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Open();
        auto b = Open();
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < c.straysBefore; ++i) Stray(1);
            Pass(5);
            Connection& which = round % 2 ? *a : *b;
            EXPECT_EQ(which.Exchange(TimeoutMs, c.answerMs), Outcome::Right) << "round " << round;
        }
    }
}

// Pieces that never reached the adapter cost nobody a wait: a refused write
// is not counted. A program that ended in its turn after counting its piece
// costs each other connection one wait of its time-out, at most.
TEST_F(AnswerLedgerTest, PiecesNeverSentCostAtMostOneWait) {
    const struct {
        const char* what;
        bool dies;
        std::uint64_t longestWaitMs;
    } cases[] = {
        {"refused write", false, PromptMs + 1},
        {"writer died before writing", true, TimeoutMs + PromptMs + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = Open();
        ASSERT_EQ(other->Exchange(TimeoutMs, PromptMs), Outcome::Right);
        Pass(AnswerLedger::OnTheWayMs);
        {
            auto writer = Open();
            Pass(AnswerLedger::OnTheWayMs);
            if (c.dies) {
                writer->DiesBeforeWriting(TimeoutMs);
            } else {
                writer->RefusedWrite(TimeoutMs);
                EXPECT_EQ(writer->Owed(), 0u);
                EXPECT_EQ(writer->Exchange(TimeoutMs, PromptMs), Outcome::Right);
            }
        }
        const std::uint64_t start = clock_.now;
        EXPECT_EQ(other->Exchange(TimeoutMs, PromptMs), Outcome::Right);
        EXPECT_LE(clock_.now - start, c.longestWaitMs);
        const std::uint64_t again = clock_.now;
        EXPECT_EQ(other->Exchange(TimeoutMs, PromptMs), Outcome::Right);
        EXPECT_LE(clock_.now - again, PromptMs + 1u) << "the wait is paid once";
    }
}

// A connection that opens while another's answer is on its way gets a copy
// of it, and one that opens just after it arrived does not, unless the
// driver was still handing out the copies. Opened in the asker's turn (as
// where the turn cannot be had at the open), before the asker took the
// answer, it may wait once for a copy that never came; opened after the
// turn, it never waits for nothing. Either way it takes no other answer for
// its own piece's, also when the asker sends again before it.
TEST_F(AnswerLedgerTest, ConnectionsOpenedAroundAnAnswerTakeOnlyTheirOwn) {
    const struct {
        std::int64_t openedMs;  // from the answer's arrival
        std::uint32_t lagMs;
        bool inTheAskersTurn;
    } cases[] = {{-5, 0, true},  {-1, 0, true}, {0, 0, true},   {1, 0, true},    {1, 0, false}, {5, 0, false},
                 {-5, 15, true}, {1, 15, true}, {1, 15, false}, {10, 15, false}, {20, 15, false}};
    for (const auto& c : cases) {
        for (const bool askerAgain : {false, true}) {
            SCOPED_TRACE("opened " + std::to_string(c.openedMs) + " ms from the answer, copies " +
                         std::to_string(c.lagMs) + " ms late, " + (c.inTheAskersTurn ? "in" : "after") +
                         " the asker's turn" + (askerAgain ? ", the asker sends again" : ""));
            auto asker = Open();
            const std::uint32_t answerMs = 50;
            Pass(AnswerLedger::OnTheWayMs);
            const int piece = asker->Send(TimeoutMs, answerMs);
            std::unique_ptr<Connection> opened;
            if (c.inTheAskersTurn) {
                Pass(static_cast<std::uint32_t>(answerMs + c.openedMs));
                opened = Open(c.lagMs);
            }
            EXPECT_EQ(asker->Receive(TimeoutMs, piece), Outcome::Right);
            if (!c.inTheAskersTurn) {
                Pass(static_cast<std::uint32_t>(c.openedMs));
                opened = Open(c.lagMs);
            }
            if (askerAgain) {
                EXPECT_EQ(asker->Exchange(TimeoutMs, PromptMs), Outcome::Right);
            }
            const std::uint64_t start = clock_.now;
            EXPECT_EQ(opened->Exchange(TimeoutMs, TimeoutMs / 2), Outcome::Right);
            const std::uint64_t longest = (c.inTheAskersTurn ? TimeoutMs : 0) + TimeoutMs / 2 +
                                          AnswerLedger::OnTheWayMs + c.lagMs;
            EXPECT_LE(clock_.now - start, longest);
            EXPECT_EQ(asker->Exchange(TimeoutMs, PromptMs), Outcome::Right);
        }
    }
}

// A connection falls far behind while another program makes many pieces
// between two of its own; its copies come late. Whether its queue kept
// every answer or lost the oldest, it takes none for its own piece's, and
// the answers lost cost it a short wait only.
TEST_F(AnswerLedgerTest, AConnectionFarBehindTakesOnlyItsOwnAnswer) {
    const struct {
        const char* what;
        std::size_t room;
        int piecesBetween;
    } cases[] = {
        {"a queue that kept them all, 31 behind", 1000, 31},
        {"a queue that kept them all, 40 behind", 1000, 40},
        {"a queue of 32 that lost the oldest, 40 behind", AnswerLedger::QueuedReportsRoom, 40},
        {"a queue of 32 that lost the oldest, 100 behind", AnswerLedger::QueuedReportsRoom, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto busy = Open();
        auto behind = Open(15, c.room);
        Pass(AnswerLedger::OnTheWayMs);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < c.piecesBetween; ++i) ASSERT_EQ(busy->Exchange(TimeoutMs, PromptMs), Outcome::Right);
            const std::uint64_t start = clock_.now;
            EXPECT_EQ(behind->Exchange(TimeoutMs, TimeoutMs / 2), Outcome::Right) << "round " << round;
            // Its own answer, two copies' lag, and one wait for a lost one.
            EXPECT_LE(clock_.now - start, TimeoutMs / 2 + 2 * 15 + AnswerLedger::OnTheWayMs + PromptMs);
        }
    }
}

// The counts wrap after 2^32 pieces; owing and settling go on across it.
TEST_F(AnswerLedgerTest, CountsGoOnAcrossTheirWrap) {
    counts_.sent = counts_.settled = 0xFFFFFFFDu;
    auto a = Open();
    auto b = Open();
    for (int round = 0; round < 8; ++round) {
        Connection& which = round % 3 ? *a : *b;
        const std::uint32_t answerMs = round == 2 ? TimeoutMs * 2 : PromptMs;
        const Outcome outcome = which.Exchange(TimeoutMs, answerMs);
        EXPECT_EQ(outcome, round == 2 ? Outcome::TimedOut : Outcome::Right) << "round " << round;
    }
    EXPECT_LT(counts_.sent, 16u) << "the count wrapped";
    EXPECT_EQ(counts_.settled, counts_.sent);
}

}  // namespace
}  // namespace mozavin::win32
