// SPDX-License-Identifier: MIT
// Which of a connection's input reports answer which piece, on an adapter
// that every program's connection shares. The HID class driver hands each
// input report to every handle open when it arrives, and the protocol numbers
// nothing: a report is known for an answer only by counting.
//
// Every program on the adapter counts, under the adapter's turn, the pieces
// sent to it and the pieces settled (answered, or given up after a quiet
// wait). A connection opens with the turn held, so that no other transfer
// is under way, and starts level with the settled count: it owes exactly
// the answers still to come (late ones), which reach its queue too, and
// those of every piece counted after it. Owing one answer too many costs a
// wait; owing one too few could take that answer for the next piece's. So
// where the turn cannot be had at the open, an answer then on its way is
// owed all the same. Before each piece a connection takes what it owes,
// each answer waited for at most the time-out, and drops the rest. After a piece of its own timed out
// it keeps the turn until the late answer came or the adapter was quiet for
// a time-out; an answer later than that is still owed by every connection,
// and is taken by whichever sends the next piece.
//
// Plain logic over three small interfaces, so that it runs against fakes.
#pragma once

#include <cstdint>

namespace mozavin::win32 {

// The counts that every connection to one adapter shares, modulo 2^32.
class SharedCounts {
public:
    virtual ~SharedCounts() = default;
    virtual std::uint32_t Sent() const = 0;
    virtual std::uint32_t Settled() const = 0;
    // Changed only by the connection that holds the adapter's turn.
    virtual void SetSent(std::uint32_t sent) = 0;
    virtual void SetSettled(std::uint32_t settled) = 0;
    // A connection counted in while it is open: how many others were.
    virtual std::uint32_t Join() = 0;
    virtual void Leave() = 0;
};

// One connection's queue of input reports.
class AnswerQueue {
public:
    enum class Wait { Came, Quiet, Failed };
    virtual ~AnswerQueue() = default;
    // Waits at most waitMs for the next report and drops it.
    virtual Wait SkipNext(std::uint32_t waitMs) = 0;
    // Drops every report already received; one still on its way from the
    // driver to the queue is waited for at least graceMs.
    virtual void DropWaiting(std::uint32_t graceMs) = 0;
};

class MillisecondClock {
public:
    virtual ~MillisecondClock() = default;
    virtual std::uint64_t NowMs() const = 0;
};

class AnswerLedger {
public:
    // The most reports a handle's queue holds: the HID class driver's number
    // of input buffers unless a program changes it. When more are owed, the
    // oldest may have been lost.
    static constexpr std::uint32_t QueuedReportsRoom = 32;
    // The longest a report takes from the driver to one handle's queue after
    // it reached another's: a driver may fill the queues one after another.
    static constexpr std::uint32_t OnTheWayMs = 100;
    // With no time-out, another program's answer is waited for this long at
    // most, and so is a late answer of this connection's own.
    static constexpr std::uint32_t NoTimeoutWaitMs = 1000;
    // Where another connection was open, the first piece's drop waits for a
    // report on its way until OnTheWayMs after the open.

    // Made once the connection's handle is open, with the turn held where it
    // can be: the answer to every piece counted from then on reaches its
    // queue.
    AnswerLedger(SharedCounts& counts, const MillisecondClock& clock);
    ~AnswerLedger();
    AnswerLedger(const AnswerLedger&) = delete;
    AnswerLedger& operator=(const AnswerLedger&) = delete;

    // With the turn held, before a piece is written: takes the answers owed,
    // drops the rest, and counts the piece.
    void BeforePiece(AnswerQueue& queue, std::uint32_t timeoutMs);
    // The piece counted last was refused by the system: it was never sent.
    void NotWritten();
    void AnswerTaken();
    // The piece's write or its answer did not end within the time-out: the
    // answer may still come.
    void TimedOut();
    // Before the turn is given back.
    void EndTurn(AnswerQueue& queue, std::uint32_t timeoutMs);

    // The answers this connection owes: pieces counted and not yet taken.
    std::uint32_t Owed() const { return counts_.Sent() - taken_; }

private:
    void Settle(std::uint32_t upTo);
    static std::uint32_t LongestWait(std::uint32_t timeoutMs) { return timeoutMs == 0 ? NoTimeoutWaitMs : timeoutMs; }

    SharedCounts& counts_;
    const MillisecondClock& clock_;
    std::uint32_t taken_;
    const std::uint64_t openedAtMs_;
    const bool othersOpen_;
    bool fresh_ = true;
    bool ownAnswerOwed_ = false;
};

}  // namespace mozavin::win32
