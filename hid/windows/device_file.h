// SPDX-License-Identifier: MIT
// What the Windows HID services do on the adapter's device file beyond plain
// calls: one read kept waiting for the next input report, so that reports
// which answer nothing are seen and dropped before each piece; writes and
// waits with a time-out; the adapter's turn, shared by every program, and
// the counts of the pieces that they have sent to it; and whether the
// adapter is still there. Written on plain file handles, so that
// a named pipe can stand in for the device in the tests.
//
// The HID class driver hands every input report to every open handle of the
// device, so another program's answers, and late answers, wait in this
// program's queue too.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hid/windows/answer_ledger.h"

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
    // A reportLength of 0: not known yet, given with Size before the first
    // read.
    ReportReader(HANDLE file, std::size_t reportLength);
    ~ReportReader();
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    bool Sized() const { return !buffer_.empty(); }
    void Size(std::size_t reportLength);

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

// Where the adapter's named objects live. The global namespace reaches every
// session; making a file mapping there takes a privilege that a program of
// a user's session may lack, and then both objects go to the session's own
// namespace, so that the turn and the counts are always shared alike.
enum class ObjectScope { Global, Session };

// The adapter's turn, one per interface path across every program of the
// scope: a named mutex held for one transfer.
class AdapterTurn {
public:
    AdapterTurn(const std::string& path, ObjectScope scope);
    ~AdapterTurn();
    AdapterTurn(const AdapterTurn&) = delete;
    AdapterTurn& operator=(const AdapterTurn&) = delete;

    enum class Result { Taken, Busy, Unavailable };
    // Waits at most timeoutMs (0: no limit). A turn left by a program that
    // ended while holding it is taken too. Unavailable when the mutex could
    // not be made or opened (the error code in Error).
    Result Take(std::uint32_t timeoutMs);
    void Give();
    DWORD Error() const { return error_; }

private:
    HANDLE mutex_;
    DWORD error_ = 0;
    bool held_ = false;
};

// The objects' names for an interface path: the same for every spelling of
// the path's letters, and short enough for the system's names.
std::string TurnName(const std::string& path, ObjectScope scope);
std::string CountsName(const std::string& path, ObjectScope scope);

// The counts of the adapter at one interface path (hid/windows/answer_ledger.h),
// in a named file mapping beside the turn. A program keeps each adapter's
// mapping for its whole life once made: a connection that it opens again
// after Close then still finds the answers owed, even when no other program
// had the adapter open meanwhile. Made with a security descriptor that every
// local user and the system's services can use.
class AdapterCounts final : public SharedCounts {
public:
    explicit AdapterCounts(const std::string& path);

    // Where the objects of this path live, decided once by the mapping.
    ObjectScope Scope() const { return scope_; }
    // False when the mapping could not be had at all (the error in Error):
    // the counts are then this connection's own, and its turn is unsafe.
    bool Shared() const { return view_ != nullptr; }
    DWORD Error() const { return error_; }

    std::uint32_t Sent() const override;
    std::uint32_t Settled() const override;
    void SetSent(std::uint32_t sent) override;
    void SetSettled(std::uint32_t settled) override;
    std::uint32_t Join() override;
    void Leave() override;

private:
    // The same layout in 32- and 64-bit programs, which share it.
    struct Record {
        LONG sent;
        LONG settled;
        LONG connections;
    };
    static_assert(sizeof(Record) == 12 && offsetof(Record, settled) == 4 && offsetof(Record, connections) == 8);
    volatile Record* view_ = nullptr;
    Record own_{};
    ObjectScope scope_ = ObjectScope::Global;
    DWORD error_ = 0;
};

// The system's tick count, for the ledger.
class SystemClock final : public MillisecondClock {
public:
    std::uint64_t NowMs() const override;
};

// A line for a debugger (OutputDebugString; under Wine, WINEDEBUG=+debugstr):
// what this layer decided for the adapter's objects.
[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...);

// False when the device at path is gone: opening it no longer finds it.
bool DeviceStillThere(const std::string& path);

}  // namespace mozavin::win32
