// SPDX-License-Identifier: MIT
// What the Windows HID services do on the adapter's device file beyond plain
// calls: one read kept waiting for the next input report, so that reports
// which answer nothing are seen and dropped before each piece; writes and
// waits with a time-out; the adapter's turn, shared by every program, and
// the count of the pieces that they have sent to it; and whether the
// adapter is still there. Written on plain file handles, so that
// a named pipe can stand in for the device in the tests.
//
// The HID class driver hands every input report to every open handle of the
// device, so another program's answers, and late answers, wait in this
// program's queue too.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mozavin::win32 {

enum class IoResult { Done, TimedOut, Failed };

// The longest wait, for WaitForSingleObject: 0 milliseconds waits without a
// limit.
DWORD WaitLimit(std::uint32_t timeoutMs);

// One output report, written within timeoutMs (0: no limit) on a handle
// opened for overlapped input and output. The error code is set on Failed.
// The event is the caller's, kept for its writes.
IoResult WriteWithin(HANDLE file, HANDLE event, const void* report, DWORD length, std::uint32_t timeoutMs,
                     DWORD& error);

// The device file's input reports, one overlapped read at a time. The read
// stays waiting between exchanges: a report that arrives meanwhile completes
// it, and is seen at once by the next Drop.
class ReportReader {
public:
    ReportReader(HANDLE file, std::size_t reportLength);
    ~ReportReader();
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // Waits at most timeoutMs (0: no limit) for the next report and copies
    // it, zero-filled to length. On TimedOut the read stays waiting, for the
    // late answer.
    IoResult Next(std::uint8_t* report, std::size_t length, std::uint32_t timeoutMs, DWORD& error);
    // Drops every report already received. A read that the drop itself
    // started is given graceMs from its start, for a report that was queued
    // already but is still on its way to it. Returns how many were dropped.
    std::size_t Drop(std::uint32_t graceMs);
    // Waits at most timeoutMs (0: no limit) for the next report and drops
    // it; the read after it waits from then on, as after Next.
    IoResult Skip(std::uint32_t timeoutMs, DWORD& error);

private:
    // Starts the read if none is waiting; false when it cannot be started.
    // dropping: started by Drop.
    bool Start(DWORD& error, bool dropping = false);
    // Waits at most waitMs for the waiting read, INFINITE allowed.
    IoResult Wait(DWORD waitMs, DWORD& error);

    HANDLE file_;
    HANDLE done_;
    OVERLAPPED io_{};
    std::vector<std::uint8_t> buffer_;
    DWORD received_ = 0;
    bool waiting_ = false;
    // The waiting read was started by Drop, at startedAt_.
    bool startedToDrop_ = false;
    std::chrono::steady_clock::time_point startedAt_;
};

// The adapter's turn, one per interface path across every program of the
// session: a named mutex held for one transfer.
class AdapterTurn {
public:
    explicit AdapterTurn(const std::string& path);
    ~AdapterTurn();
    AdapterTurn(const AdapterTurn&) = delete;
    AdapterTurn& operator=(const AdapterTurn&) = delete;

    enum class Result { Taken, Busy, Unavailable };
    // Waits at most timeoutMs (0: no limit). A turn left by a program that
    // ended while holding it is taken too.
    Result Take(std::uint32_t timeoutMs);
    void Give();

private:
    HANDLE mutex_;
    bool held_ = false;
};

// The mutex's name for an interface path: the same for every spelling of
// the path's letters, and short enough for the system's names.
std::string TurnName(const std::string& path);

// How many pieces every program of the session has sent to the adapter at
// one interface path, kept in a named file mapping beside the turn and
// counted under it. Each piece sent yields one answer in the queue of every
// handle open at the time, so a handle whose program has taken fewer
// reports than this is behind by exactly the difference, whoever sent the
// pieces and however late their answers come. Where the mapping cannot be
// had, the count is this program's own.
class SentCount {
public:
    explicit SentCount(const std::string& path);
    ~SentCount();
    SentCount(const SentCount&) = delete;
    SentCount& operator=(const SentCount&) = delete;

    std::uint32_t Now() const;
    void Add();
    // Another program kept the count already when this one was made: an
    // answer to one of its pieces may be on its way to a handle opened now.
    bool SharedWhenMade() const { return sharedWhenMade_; }

private:
    HANDLE mapping_ = nullptr;
    bool sharedWhenMade_ = true;
    volatile LONG* view_ = nullptr;
    LONG own_ = 0;
};

// False when the device at path is gone: opening it no longer finds it.
bool DeviceStillThere(const std::string& path);

}  // namespace mozavin::win32
