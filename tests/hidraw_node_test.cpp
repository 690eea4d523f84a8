// The hidraw layer's waits, drops and locks on a socket pair standing in for
// a node: like hidraw it keeps each report whole, and a closed peer reads as
// a removed device.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "hid/linux/hidraw_node.h"

namespace mozavin::hidraw {
namespace {

using namespace std::chrono_literals;

// Far beyond any wait below: a call that has not returned by then hangs.
constexpr auto Hang = 10s;

class HidrawNodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0); }
    void TearDown() override {
        close(node());
        if (device() >= 0) close(device());
    }
    int node() const { return fds[0]; }
    int device() const { return fds[1]; }
    void Answer(const std::string& report) { ASSERT_EQ(write(device(), report.data(), report.size()), ssize_t(report.size())); }
    void Unplug() {
        close(fds[1]);
        fds[1] = -1;
    }

    int fds[2] = {-1, -1};
};

TEST_F(HidrawNodeTest, WaitEndsWithTheReportTheTimeOutOrTheRemoval) {
    EXPECT_EQ(WaitForReport(node(), 30), WaitResult::TimedOut);
    Answer("answer");
    EXPECT_EQ(WaitForReport(node(), 30), WaitResult::Ready);
    EXPECT_EQ(WaitForReport(node(), 0), WaitResult::Ready) << "no limit, and a report waits";
    char scratch[16];
    ASSERT_GT(read(node(), scratch, sizeof(scratch)), 0);
    auto wait = std::async(std::launch::async, [this] { return WaitForReport(node(), 0); });
    EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout);
    Unplug();
    // hidraw says Gone; a socket's closed end reads as an empty report, which
    // the layer takes for a removal too (DeviceRemoved).
    ASSERT_EQ(wait.wait_for(Hang), std::future_status::ready) << "a removal ends even a wait without limit";
    EXPECT_NE(wait.get(), WaitResult::TimedOut);
    EXPECT_TRUE(DeviceRemoved(node()));
}

TEST_F(HidrawNodeTest, ReportsQueuedBeforeARemovalAreStillRead) {
    Answer("last words");
    Unplug();
    EXPECT_EQ(WaitForReport(node(), 30), WaitResult::Ready);
    EXPECT_TRUE(DeviceRemoved(node()));
}

void Nothing(int) {}

// Signals every 10 ms: a wait that started again from zero at each of them
// would never reach its 200 ms.
TEST_F(HidrawNodeTest, SignalsDoNotRestartTheWait) {
    struct sigaction action {};
    action.sa_handler = Nothing;
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    const itimerval every10ms{{0, 10000}, {0, 10000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every10ms, nullptr), 0);
    auto wait = std::async(std::launch::async, [this] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        return WaitForReport(node(), 200);
    });
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // only the waiting thread takes them
    const auto status = wait.wait_for(Hang);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(wait.get(), WaitResult::TimedOut);
}

TEST_F(HidrawNodeTest, DropTakesEveryWaitingReportWholeAndNothingMore) {
    EXPECT_EQ(DropWaitingReports(node()), 0u);
    Answer("stray one");
    Answer("stray two");
    Answer(std::string(300, 'x'));  // longer than any report of the adapter
    EXPECT_EQ(DropWaitingReports(node()), 3u);
    EXPECT_EQ(WaitForReport(node(), 10), WaitResult::TimedOut);
    Answer("the answer");
    char report[32] = {};
    ASSERT_EQ(read(node(), report, sizeof(report)), 10);
    EXPECT_STREQ(report, "the answer");
}

class HidrawLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/hidraw-lock-XXXXXX";
        const int file = mkstemp(path);
        ASSERT_GE(file, 0);
        close(file);
        name = path;
        // Two opens, as two programs have.
        first = open(path, O_RDWR | O_CLOEXEC);
        second = open(path, O_RDWR | O_CLOEXEC);
    }
    void TearDown() override {
        close(first);
        close(second);
        std::remove(name.c_str());
    }
    std::string name;
    int first = -1;
    int second = -1;
};

TEST_F(HidrawLockTest, SecondProgramWaitsAtMostTheTimeOutForTheLock) {
    ASSERT_EQ(LockExclusive(first, 100), LockResult::Locked);
    EXPECT_EQ(LockExclusive(second, 50), LockResult::Busy);
    Unlock(first);
    EXPECT_EQ(LockExclusive(second, 50), LockResult::Locked);
    Unlock(second);
}

TEST_F(HidrawLockTest, LockIsTakenAsSoonAsItIsGivenBack) {
    for (const std::uint32_t timeout : {0u, 5000u}) {
        ASSERT_EQ(LockExclusive(first, 100), LockResult::Locked);
        auto waiting = std::async(std::launch::async, [this, timeout] { return LockExclusive(second, timeout); });
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << timeout;
        Unlock(first);
        ASSERT_EQ(waiting.wait_for(Hang), std::future_status::ready) << timeout;
        EXPECT_EQ(waiting.get(), LockResult::Locked) << timeout;
        Unlock(second);
    }
}

}  // namespace
}  // namespace mozavin::hidraw
