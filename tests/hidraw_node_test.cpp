// SPDX-License-Identifier: MIT
// The hidraw layer's waits, drops and locks on a socket pair standing in for
// a node: like hidraw it keeps each report whole, and a closed peer reads as
// a removed device.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// --- Keeping answers in step ------------------------------------------------

// Reports the device sends at the given times (from the start of the test)
// on a thread of its own.
class AnswerSyncTest : public HidrawNodeTest {
protected:
    void TearDown() override {
        if (device_.valid()) device_.wait();
        HidrawNodeTest::TearDown();
    }
    void AnswerAt(std::vector<std::chrono::milliseconds> times) {
        const auto start = std::chrono::steady_clock::now();
        device_ = std::async(std::launch::async, [this, start, times] {
            for (const auto time : times) {
                std::this_thread::sleep_until(start + time);
                Answer("late");
            }
        });
    }
    // True when a report waits for the piece that follows.
    bool SomethingWaits() { return WaitForReport(node(), 1) == WaitResult::Ready; }

    AnswerSync sync;
    std::future<void> device_;
};

// What waits when a turn begins may be another program's answers: dropped,
// and the piece goes at once (a report 20 ms later is left for it). A report
// that comes within the turn answered nothing: before the next piece every
// report is dropped until the adapter is quiet (the one 20 ms later too).
TEST_F(AnswerSyncTest, ReportsWithinATurnPutTheNodeOutOfStepThoseBeforeItDoNot) {
    char answer[32];
    Answer("another program's answer");
    AnswerAt({20ms});
    sync.BeginTurn();
    EXPECT_EQ(sync.BeforePiece(node(), 50), AnswerSync::Result::Ready);
    EXPECT_EQ(sync.TakeDropped(), 1u);
    EXPECT_EQ(WaitForReport(node(), 5000), WaitResult::Ready) << "left for the piece";
    ASSERT_GT(read(node(), answer, sizeof(answer)), 0);
    device_.wait();

    Answer("stray after the answer");
    sync.EndTurn(node(), 50);
    EXPECT_EQ(sync.TakeDropped(), 1u);
    AnswerAt({20ms});
    sync.BeginTurn();
    EXPECT_EQ(sync.BeforePiece(node(), 50), AnswerSync::Result::Ready);
    EXPECT_FALSE(SomethingWaits());
    EXPECT_EQ(sync.TakeDropped(), 1u);
    device_.wait();

    // Between two pieces of one turn.
    Answer("stray between pieces");
    AnswerAt({20ms});
    EXPECT_EQ(sync.BeforePiece(node(), 50), AnswerSync::Result::Ready);
    EXPECT_FALSE(SomethingWaits());
    EXPECT_EQ(sync.TakeDropped(), 2u);
}

// A piece sent, waited for the time-out of 200 ms without an answer.
void TimedOutPiece(AnswerSync& sync) {
    sync.Sent();
    std::this_thread::sleep_for(200ms);
    sync.TimedOut();
}

TEST_F(AnswerSyncTest, LateAnswerOfATimedOutPieceIsDroppedAndItsLatenessLengthensTheQuietTime) {
    // The first answer comes 340 ms after its piece, while the node waits to
    // be quiet for 200 ms.
    AnswerAt({340ms});
    TimedOutPiece(sync);
    EXPECT_EQ(sync.BeforePiece(node(), 200), AnswerSync::Result::Ready);
    EXPECT_FALSE(SomethingWaits());
    EXPECT_EQ(sync.TakeDropped(), 1u);
    device_.wait();

    // The next one comes 480 ms after its piece: past a quiet time of the
    // time-out, within one of the lateness seen before.
    AnswerAt({480ms});
    TimedOutPiece(sync);
    EXPECT_EQ(sync.BeforePiece(node(), 200), AnswerSync::Result::Ready);
    EXPECT_FALSE(SomethingWaits()) << "the late answer would be taken for the next piece's";
    EXPECT_EQ(sync.TakeDropped(), 1u);
}

// The late answer of a turn that ended on a time-out comes before the next
// program's piece would: the turn ends only once it came, so the node is
// left quiet for whoever locks it next.
TEST_F(AnswerSyncTest, TurnThatTimedOutEndsOnlyOnceItsLateAnswerCame) {
    AnswerAt({300ms});
    TimedOutPiece(sync);
    sync.EndTurn(node(), 200);
    EXPECT_EQ(sync.TakeDropped(), 1u) << "the late answer was waited for and dropped";
    EXPECT_FALSE(SomethingWaits());
    device_.wait();

    AnswerAt({20ms});
    sync.BeginTurn();
    EXPECT_EQ(sync.BeforePiece(node(), 200), AnswerSync::Result::Ready);
    EXPECT_EQ(sync.TakeDropped(), 0u);
    EXPECT_EQ(WaitForReport(node(), 5000), WaitResult::Ready) << "in step again: the next answer is left for the piece";
    device_.wait();
    char answer[32];
    ASSERT_GT(read(node(), answer, sizeof(answer)), 0);

    // An answer later than the turn's wait is still waited for before this
    // program's next piece.
    AnswerAt({600ms});
    TimedOutPiece(sync);
    sync.EndTurn(node(), 100);
    EXPECT_EQ(sync.TakeDropped(), 0u);
    sync.BeginTurn();
    EXPECT_EQ(sync.BeforePiece(node(), 100), AnswerSync::Result::Ready);
    EXPECT_EQ(sync.TakeDropped(), 1u) << "the late answer, dropped before the next piece";
}

TEST_F(AnswerSyncTest, AdapterThatNeverFallsQuietFailsThePieceAndOneThatIsGoneEndsTheWait) {
    std::vector<std::chrono::milliseconds> flood;
    for (int i = 1; i <= 60; ++i) flood.push_back(i * 10ms);
    AnswerAt(flood);
    sync.Sent();
    sync.TimedOut();
    auto synced = std::async(std::launch::async, [this] { return sync.BeforePiece(node(), 50); });
    ASSERT_EQ(synced.wait_for(Hang), std::future_status::ready);
    EXPECT_EQ(synced.get(), AnswerSync::Result::NeverQuiet);
    device_.wait();
    EXPECT_EQ(sync.BeforePiece(node(), 50), AnswerSync::Result::Ready) << "once quiet, in step again";

    sync.Sent();
    sync.TimedOut();
    Unplug();
    synced = std::async(std::launch::async, [this] { return sync.BeforePiece(node(), 0); });
    ASSERT_EQ(synced.wait_for(Hang), std::future_status::ready) << "even without a time-out";
    EXPECT_EQ(synced.get(), AnswerSync::Result::Gone);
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

// A program that holds the lock for a transfer, gives it back and takes
// it again at once, turn after turn, lets one that waits have its turn:
// the waiter is in line before it.
TEST_F(HidrawLockTest, ProgramInATightLoopLetsAWaitingOneHaveItsTurn) {
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    auto loop = std::async(std::launch::async, [&] {
        while (!stop) {
            if (LockExclusive(first, 1000) != LockResult::Locked) return;
            ++turns;
            std::this_thread::sleep_for(2ms);  // a transfer
            Unlock(first);
        }
    });
    while (turns < 10) std::this_thread::sleep_for(1ms);
    int waits = 0;
    for (int i = 0; i < 20; ++i) {
        waits += LockExclusive(second, 200) == LockResult::Locked;
        Unlock(second);
    }
    stop = true;
    loop.get();
    EXPECT_EQ(waits, 20) << "waits that got their turn beside the loop";
}

}  // namespace
}  // namespace mozavin::hidraw
