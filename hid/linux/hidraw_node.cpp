#include "hid/linux/hidraw_node.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace mozavin::hidraw {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longer than any report this layer reads; the rest of a longer report is
// dropped by the kernel with it.
constexpr std::size_t ScratchLength = 256;
// How often a program waiting for another one's lock looks again.
constexpr milliseconds LongestLockNap{20};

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

LockResult LockExclusive(int fd, std::uint32_t timeoutMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Locked;
    if (errno != EWOULDBLOCK) return LockResult::Failed;
    if (timeoutMs == 0) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return LockResult::Failed;
        }
        return LockResult::Locked;
    }
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    milliseconds nap{1};
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::min(nap, milliseconds(RemainingMs(deadline))));
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Locked;
        if (errno != EWOULDBLOCK) return LockResult::Failed;
        nap = std::min(nap * 2, LongestLockNap);
    }
    return LockResult::Busy;
}

void Unlock(int fd) { flock(fd, LOCK_UN); }

bool DeviceRemoved(int fd) {
    pollfd node{fd, POLLIN, 0};
    return poll(&node, 1, 0) > 0 && (node.revents & (POLLERR | POLLHUP));
}

}  // namespace mozavin::hidraw
