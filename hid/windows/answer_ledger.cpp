// SPDX-License-Identifier: MIT
#include "hid/windows/answer_ledger.h"

namespace mozavin::win32 {

AnswerLedger::AnswerLedger(SharedCounts& counts, const MillisecondClock& clock)
    : counts_(counts),
      clock_(clock),
      taken_(counts.Settled()),
      openedAtMs_(clock.NowMs()),
      othersOpen_(counts.Join() > 0) {}

AnswerLedger::~AnswerLedger() { counts_.Leave(); }

// Counts wrap: one is ahead of another by less than half their range.
void AnswerLedger::Settle(std::uint32_t upTo) {
    if (static_cast<std::int32_t>(upTo - counts_.Settled()) > 0) counts_.SetSettled(upTo);
}

// One owed answer that does not come within the wait (a silent adapter, an
// answer lost) is given up with all the rest, and the connection is level
// again: the turn keeps anything else from being sent meanwhile. Beyond the
// queue's room, the oldest answers may have been lost: the rest are queued
// already or on their way from the driver, and are waited for only as long
// as a report on its way takes.
void AnswerLedger::BeforePiece(AnswerQueue& queue, std::uint32_t timeoutMs) {
    const std::uint32_t owed = Owed();
    for (std::uint32_t i = 0; i < owed; ++i) {
        const std::uint32_t waitMs = i < QueuedReportsRoom ? LongestWait(timeoutMs) : OnTheWayMs;
        if (queue.SkipNext(waitMs) != AnswerQueue::Wait::Came) break;
        Settle(++taken_);
    }
    taken_ = counts_.Sent();
    Settle(taken_);

    std::uint32_t graceMs = 0;
    if (fresh_ && othersOpen_) {
        const std::uint64_t age = clock_.NowMs() - openedAtMs_;
        graceMs = age < OnTheWayMs ? static_cast<std::uint32_t>(OnTheWayMs - age) : 0;
    }
    fresh_ = false;
    queue.DropWaiting(graceMs);

    ownAnswerOwed_ = false;
    counts_.SetSent(taken_ + 1);
}

// Nobody else has counted since: the turn is still held.
void AnswerLedger::NotWritten() { counts_.SetSent(counts_.Sent() - 1); }

void AnswerLedger::AnswerTaken() { Settle(++taken_); }

void AnswerLedger::TimedOut() { ownAnswerOwed_ = true; }

void AnswerLedger::EndTurn(AnswerQueue& queue, std::uint32_t timeoutMs) {
    if (!ownAnswerOwed_) return;
    ownAnswerOwed_ = false;
    if (queue.SkipNext(LongestWait(timeoutMs)) == AnswerQueue::Wait::Came) Settle(++taken_);
}

}  // namespace mozavin::win32
