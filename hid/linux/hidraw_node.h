// What the hidraw layer does on an open node's file beyond plain reads and
// writes: wait for an answer with a time-out, drop reports that answer
// nothing, keep other programs off the node for one transfer. Written on a
// plain file descriptor, so that a socket pair, which keeps report
// boundaries as hidraw does, can stand in for a node in the tests.
//
// hidraw hands every input report to every open file of the node, so
// another program's answers, and late answers, wait in this program's
// queue too: they are dropped before each piece.
#pragma once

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

// True when the node reports that its device has been removed.
bool DeviceRemoved(int fd);

}  // namespace mozavin::hidraw
