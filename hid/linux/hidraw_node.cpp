// SPDX-License-Identifier: MIT
#include "hid/linux/hidraw_node.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace mozavin::hidraw {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longer than any report this layer reads; the rest of a longer report is
// dropped by the kernel with it.
constexpr std::size_t ScratchLength = 256;
// How often a program waiting for another one's lock looks again.
constexpr milliseconds LongestLockNap{20};
// The longest quiet time a time-out gives: a caller that waits long for an
// answer need not wait as long after a stray. Also the one without a
// time-out.
constexpr std::uint32_t LongestBaseQuietMs = 1000;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

WaitResult WaitForReport(int fd, std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    for (;;) {
        pollfd node{fd, POLLIN, 0};
        const int ready = poll(&node, 1, timeoutMs == 0 ? -1 : RemainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (ready == 0) return WaitResult::TimedOut;
        // Reports queued before a removal can still be read.
        if (node.revents & POLLIN) return WaitResult::Ready;
        if (node.revents & (POLLERR | POLLHUP)) return WaitResult::Gone;
        return WaitResult::Failed;
    }
}

std::size_t DropWaitingReports(int fd) {
    std::size_t dropped = 0;
    for (;;) {
        pollfd node{fd, POLLIN, 0};
        if (poll(&node, 1, 0) <= 0 || !(node.revents & POLLIN)) return dropped;
        unsigned char scratch[ScratchLength];
        if (read(fd, scratch, sizeof(scratch)) <= 0) return dropped;
        ++dropped;
    }
}

namespace {

// The node itself: an exclusive flock, which every program that uses the
// adapter takes for its turn.
LockResult TakeNode(int fd, std::uint32_t timeoutMs, Clock::time_point deadline) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Locked;
    if (errno != EWOULDBLOCK) return LockResult::Failed;
    if (timeoutMs == 0) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return LockResult::Failed;
        }
        return LockResult::Locked;
    }
    milliseconds nap{1};
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::min(nap, milliseconds(RemainingMs(deadline))));
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Locked;
        if (errno != EWOULDBLOCK) return LockResult::Failed;
        nap = std::min(nap * 2, LongestLockNap);
    }
    return LockResult::Busy;
}

// The line in front of the node: a lock of the node's first byte, held
// only while waiting for the node. A program that gives the node back
// and asks for it again at once must first get in line behind one that
// was waiting, so a program in a tight loop cannot keep the others out.
// Its own kind of lock (open file description locks), apart from flock.
bool LineUp(int fd, int command) {
    struct flock range {};
    range.l_type = command == F_UNLCK ? F_UNLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    return fcntl(fd, command == F_UNLCK ? F_OFD_SETLK : command, &range) == 0;
}

enum class Line { Joined, Busy, Unavailable };

Line JoinLine(int fd, std::uint32_t timeoutMs, Clock::time_point deadline) {
    if (LineUp(fd, F_OFD_SETLK)) return Line::Joined;
    // A file that takes no such lock is used with the node's lock alone.
    if (errno != EAGAIN && errno != EACCES) return Line::Unavailable;
    if (timeoutMs == 0) {
        while (!LineUp(fd, F_OFD_SETLKW)) {
            if (errno != EINTR) return Line::Unavailable;
        }
        return Line::Joined;
    }
    milliseconds nap{1};
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::min(nap, milliseconds(RemainingMs(deadline))));
        if (LineUp(fd, F_OFD_SETLK)) return Line::Joined;
        if (errno != EAGAIN && errno != EACCES) return Line::Unavailable;
        nap = std::min(nap * 2, LongestLockNap);
    }
    return Line::Busy;
}

}  // namespace

LockResult LockExclusive(int fd, std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    const Line line = JoinLine(fd, timeoutMs, deadline);
    if (line == Line::Busy) return LockResult::Busy;
    const LockResult node = TakeNode(fd, timeoutMs, deadline);
    if (line == Line::Joined) LineUp(fd, F_UNLCK);
    return node;
}

void Unlock(int fd) { flock(fd, LOCK_UN); }

// Reports found waiting came at an unknown time: they say nothing of how
// late an answer can be.
AnswerSync::Result AnswerSync::BeforePiece(int fd, std::uint32_t timeoutMs) {
    if (const std::size_t waiting = DropWaitingReports(fd); waiting > 0) {
        dropped_ += waiting;
        if (!turnBegins_) outOfStep_ = true;
    }
    turnBegins_ = false;
    if (!outOfStep_) return Result::Ready;

    const std::uint32_t base = timeoutMs == 0 ? LongestBaseQuietMs : std::min(timeoutMs, LongestBaseQuietMs);
    const auto learned = std::min<long long>(longestLate_.count(), static_cast<long long>(base) * LongestQuiet);
    const auto quietMs = static_cast<std::uint32_t>(std::max<long long>(base, learned));
    const Clock::time_point limit = Clock::now() + 2 * milliseconds(quietMs);
    for (;;) {
        std::uint32_t waitMs = quietMs;
        bool lastWait = false;
        if (timeoutMs != 0) {
            const auto left = static_cast<std::uint32_t>(RemainingMs(limit));
            if (left == 0) return Result::NeverQuiet;
            if (left < quietMs) {
                waitMs = left;
                lastWait = true;
            }
        }
        switch (WaitForReport(fd, waitMs)) {
            case WaitResult::TimedOut:
                if (lastWait) return Result::NeverQuiet;
                outOfStep_ = false;
                answerOwed_ = false;
                return Result::Ready;
            case WaitResult::Ready:
                if (!DropOne(fd)) return DeviceRemoved(fd) ? Result::Gone : Result::Failed;
                break;
            case WaitResult::Gone: return Result::Gone;
            case WaitResult::Failed: return Result::Failed;
        }
    }
}

// A report seen arriving: the first one after a time-out is taken for the
// late answer, and how late it came is remembered.
bool AnswerSync::DropOne(int fd) {
    unsigned char scratch[ScratchLength];
    ssize_t received;
    do {
        received = read(fd, scratch, sizeof(scratch));
    } while (received < 0 && errno == EINTR);
    if (received <= 0) return false;
    ++dropped_;
    if (answerOwed_) {
        answerOwed_ = false;
        longestLate_ = std::max(longestLate_, std::chrono::duration_cast<milliseconds>(Clock::now() - owedSince_));
    }
    return true;
}

void AnswerSync::EndTurn(int fd, std::uint32_t timeoutMs) {
    if (answerOwed_) {
        // Waits for it at most a quiet time; when it did not come, the next
        // piece still waits for it.
        const std::size_t droppedBefore = dropped_;
        BeforePiece(fd, timeoutMs);
        if (dropped_ == droppedBefore) outOfStep_ = answerOwed_ = true;
        return;
    }
    if (const std::size_t waiting = DropWaitingReports(fd); waiting > 0) {
        dropped_ += waiting;
        outOfStep_ = true;
    }
}

void AnswerSync::TimedOut() {
    outOfStep_ = true;
    answerOwed_ = true;
    owedSince_ = sentAt_;
}

std::size_t AnswerSync::TakeDropped() { return std::exchange(dropped_, 0); }

// Asked for no event, poll reports only the node's error and hang-up: a
// report waiting does not end the wait.
bool DeviceRemoved(int fd, int settleMs) {
    const auto end = Clock::now() + milliseconds(settleMs);
    for (;;) {
        pollfd node{fd, 0, 0};
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        const int ready = poll(&node, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready > 0) return (node.revents & (POLLERR | POLLHUP)) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace mozavin::hidraw
