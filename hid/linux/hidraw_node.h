// SPDX-License-Identifier: MIT
// What the hidraw layer does on an open node's file beyond plain reads and
// writes: wait for an answer with a time-out, drop reports that answer
// nothing, keep other programs off the node for one transfer. Written on a
// plain file descriptor, so that a socket pair, which keeps report
// boundaries as hidraw does, can stand in for a node in the tests.
//
// hidraw hands every input report to every open file of the node, so
// another program's answers, and late answers, wait in this program's
// queue too: they are dropped before each piece (AnswerSync).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace mozavin::hidraw {

enum class WaitResult { Ready, TimedOut, Gone, Failed };

// Waits until a report can be read, at most timeoutMs milliseconds (0: no
// limit). A signal does not restart the wait from zero.
WaitResult WaitForReport(int fd, std::uint32_t timeoutMs);

// Drops every report that is already waiting; returns how many.
std::size_t DropWaitingReports(int fd);

enum class LockResult { Locked, Busy, Failed };

// An exclusive lock on the node, shared by every program that opens it,
// waited for at most timeoutMs milliseconds (0: no limit).
LockResult LockExclusive(int fd, std::uint32_t timeoutMs);
void Unlock(int fd);

// True when the node reports that its device has been removed, waiting at
// most settleMs for it to say so.
bool DeviceRemoved(int fd, int settleMs = 0);

// Keeps one node's answers in step with its pieces. The protocol numbers
// nothing, so a report is taken for a piece's answer only by when it comes.
// A turn is one transfer, with the node locked. Reports waiting when a turn
// begins may be another program's answers and are only dropped; one that
// comes while this program holds the turn answered nothing. After such a
// report, or after a piece timed out, the node is out of step: before the
// next piece every report is dropped until the adapter has been quiet for a
// whole quiet time. That is the time-out (1 s at most, and 1 s with no
// time-out), or the longest a late answer has been seen to take on this
// node (at most LongestQuiet such times), whichever is longer. What still
// arrives while a piece waits cannot be told from its answer.
class AnswerSync {
public:
    enum class Result { Ready, NeverQuiet, Gone, Failed };
    static constexpr unsigned LongestQuiet = 8;

    // Before a piece is sent. An adapter that does not fall quiet within
    // twice the quiet time gives NeverQuiet (with a time-out of 0 it is
    // waited for without a limit).
    Result BeforePiece(int fd, std::uint32_t timeoutMs);
    void BeginTurn() { turnBegins_ = true; }
    // Drops what came after the turn's last answer. After a piece that timed
    // out, the turn ends only once the adapter is in step again: its late
    // answer would otherwise reach whichever program takes the node next,
    // which could not tell it from its own.
    void EndTurn(int fd, std::uint32_t timeoutMs);
    void Sent() { sentAt_ = Clock::now(); }
    // The piece sent last got no answer within the time-out.
    void TimedOut();
    // Reports dropped since the last call.
    std::size_t TakeDropped();

private:
    using Clock = std::chrono::steady_clock;
    bool DropOne(int fd);

    bool outOfStep_ = false;
    bool turnBegins_ = true;
    // The answer of a timed-out piece may still come; when it does, how late
    // it was sets the quiet time.
    bool answerOwed_ = false;
    Clock::time_point sentAt_;
    Clock::time_point owedSince_;
    std::chrono::milliseconds longestLate_{0};
    std::size_t dropped_ = 0;
};

}  // namespace mozavin::hidraw
