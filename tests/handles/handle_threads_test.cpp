// SPDX-License-Identifier: MIT
// Threads on the handle registry: calls on different handles run at the
// same time, calls on one handle from several threads one after the other,
// and every byte each thread sends comes back as it sent it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "library/handles/handle_registry.h"
#include "hid/simulated/adapter_model.h"
#include "tests/handles/fake_handle_platform.h"
#include "tests/support/forwarding_hid_services.h"

namespace mozavin::test {
namespace {

using handles::Handle;
using handles::HandleRegistry;

constexpr std::uint8_t Eeprom = sim::EepromAddress;
// Guards against a hang when calls that should meet never do.
constexpr auto MeetingGuard = std::chrono::seconds(10);

// Services that own the ones beneath them, for decorators.
class Decorator : public ForwardingHidServices {
public:
    explicit Decorator(std::unique_ptr<HidServices> inner) : ForwardingHidServices(*inner), inner_(std::move(inner)) {}

private:
    std::unique_ptr<HidServices> inner_;
};

// Holds the first report exchange of each of `parties` sessions until all of
// them are inside one: they only meet if their calls run at the same time.
class Meeting {
public:
    explicit Meeting(int parties) : parties_(parties) {}

    void Arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        arrivedAll_.notify_all();
        if (!arrivedAll_.wait_for(lock, MeetingGuard, [this] { return arrived_ >= parties_; })) met = false;
    }
    std::atomic<bool> met{true};

private:
    std::mutex mutex_;
    std::condition_variable arrivedAll_;
    int parties_;
    int arrived_ = 0;
};

class MeetOnFirstExchange final : public Decorator {
public:
    MeetOnFirstExchange(std::unique_ptr<HidServices> inner, Meeting& meeting)
        : Decorator(std::move(inner)), meeting_(meeting) {}
    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        if (!arrived_) {
            arrived_ = true;
            meeting_.Arrive();
        }
        return Decorator::WriteReport(handle, report, length);
    }

private:
    Meeting& meeting_;
    bool arrived_ = false;
};

// Counts the exchanges in progress at once on the services beneath: from a
// report sent to the report that answers it.
class OverlapCounter final : public Decorator {
public:
    OverlapCounter(std::unique_ptr<HidServices> inner, std::atomic<int>& inside, std::atomic<int>& most)
        : Decorator(std::move(inner)), inside_(inside), most_(most) {}
    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        const int now = ++inside_;
        for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        return Decorator::WriteReport(handle, report, length);
    }
    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override {
        const bool received = Decorator::ReadReport(handle, report, length);
        --inside_;
        return received;
    }

private:
    std::atomic<int>& inside_;
    std::atomic<int>& most_;
};

// A thread's own pattern: pointer byte first, then bytes that differ per
// thread and per round.
std::vector<std::uint8_t> Pattern(std::uint8_t pointer, int thread, int round, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    bytes[0] = pointer;
    for (std::size_t i = 1; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(thread * 97 + round * 31 + i);
    return bytes;
}

// Writes rounds of the pattern at pointer and reads each back; true when
// every byte came back.
bool WriteAndReadBack(HandleRegistry& registry, Handle handle, int thread, std::uint8_t pointer, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        // One piece: the simulated EEPROM takes each piece as a transaction.
        const std::vector<std::uint8_t> written = Pattern(pointer, thread, round, 6);
        if (registry.Write(handle, Eeprom, written.size(), written.data()) != Failure::None) return false;
        if (registry.Write(handle, Eeprom, 1, &pointer) != Failure::None) return false;
        std::vector<std::uint8_t> read(written.size() - 1);
        if (registry.Read(handle, Eeprom, read.size(), read.data()) != Failure::None) return false;
        if (read != std::vector<std::uint8_t>(written.begin() + 1, written.end())) return false;
    }
    return true;
}

TEST(HandleThreadsTest, CallsOnDifferentHandlesRunAtTheSameTime) {
    FakeHandlePlatform platform;
    platform.AddAdapter("/sim/a", "a");
    platform.AddAdapter("/sim/b", "b");
    Meeting meeting(2);
    platform.decorate = [&](std::unique_ptr<HidServices> services) -> std::unique_ptr<HidServices> {
        return std::make_unique<MeetOnFirstExchange>(std::move(services), meeting);
    };
    HandleRegistry registry(platform);
    Handle handles[2] = {};
    ASSERT_EQ(registry.Open("/sim/a", handles[0]).cause, Failure::None);
    ASSERT_EQ(registry.Open("/sim/b", handles[1]).cause, Failure::None);

    bool intact[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] { intact[t] = WriteAndReadBack(registry, handles[t], t, 0x00, 50); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(meeting.met) << "a call on one handle waited for a call on another";
    EXPECT_TRUE(intact[0]);
    EXPECT_TRUE(intact[1]);
}

// Each thread sends transfers of many pieces; had two transfers
// interleaved, the bytes on the bus would not cut into whole transfers of
// one thread each, and the counter would have seen two exchanges at once.
TEST(HandleThreadsTest, CallsOnOneHandleTakeTurns) {
    FakeHandlePlatform platform;
    sim::Adapter& adapter = platform.AddAdapter("/sim/a", "a");
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    platform.decorate = [&](std::unique_ptr<HidServices> services) -> std::unique_ptr<HidServices> {
        return std::make_unique<OverlapCounter>(std::move(services), inside, most);
    };
    HandleRegistry registry(platform);
    Handle handle = 0;
    ASSERT_EQ(registry.Open("/sim/a", handle).cause, Failure::None);
    adapter.ClearPieces();

    constexpr int Threads = 2;
    constexpr int Rounds = 100;
    constexpr std::size_t Length = 100;
    std::vector<std::vector<std::uint8_t>> sent[Threads];
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                sent[t].push_back(Pattern(static_cast<std::uint8_t>(t * 0x80), t, round, Length));
                EXPECT_EQ(registry.Write(handle, Eeprom, Length, sent[t].back().data()), Failure::None);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(most, 1);

    std::vector<std::uint8_t> onTheBus;
    for (const sim::Piece& piece : adapter.Pieces()) onTheBus.insert(onTheBus.end(), piece.data.begin(), piece.data.end());
    ASSERT_EQ(onTheBus.size(), Threads * Rounds * Length);
    std::size_t next[Threads] = {};
    for (std::size_t at = 0; at < onTheBus.size(); at += Length) {
        const std::vector<std::uint8_t> transfer(onTheBus.begin() + at, onTheBus.begin() + at + Length);
        const int t = transfer[0] == 0 ? 0 : 1;
        ASSERT_LT(next[t], sent[t].size());
        ASSERT_EQ(transfer, sent[t][next[t]]) << "transfer " << at / Length << " is not thread " << t << "'s whole";
        ++next[t];
    }
}

// Closing a handle while another thread transfers on it: the transfer
// finishes or finds the handle closed, and nothing is used after release.
TEST(HandleThreadsTest, CloseWhileAnotherThreadTransfers) {
    FakeHandlePlatform platform;
    platform.AddAdapter("/sim/a", "a");
    HandleRegistry registry(platform);
    Handle handle = 0;
    ASSERT_EQ(registry.Open("/sim/a", handle).cause, Failure::None);
    std::atomic<bool> sawClosed{false};
    std::thread transfers([&] {
        const std::vector<std::uint8_t> bytes(200, 0x33);
        for (int round = 0; round < 10000 && !sawClosed; ++round) {
            const Failure cause = registry.Write(handle, Eeprom, bytes.size(), bytes.data());
            if (cause == Failure::NotOpen) {
                sawClosed = true;
            } else {
                EXPECT_EQ(cause, Failure::None);
            }
        }
    });
    std::this_thread::yield();
    EXPECT_EQ(registry.Close(handle), Failure::None);
    transfers.join();
    EXPECT_TRUE(platform.made.back()->openHandles.empty());
}

}  // namespace
}  // namespace mozavin::test
