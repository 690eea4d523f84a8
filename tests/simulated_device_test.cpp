// SPDX-License-Identifier: MIT
// When a simulated adapter answers: at once, late, on the next 1 ms frame,
// never while silent, and always in the order the reports came. The
// transport is a stand-in that keeps what it was given.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/simulated_device.h"

namespace mozavin::sim {
namespace {

using namespace std::chrono_literals;
using Clock = SimulatedDevice::Clock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps each input report's first data byte: the status, then the byte read.
class KeptAnswers final : public SimulatedDevice {
public:
    explicit KeptAnswers(AnswerTiming timing)
        : SimulatedDevice({}, {}, MakeAdapter(), nullptr, timing) {}
    int Fd() const override { return 0; }
    bool HandleEvents() override { return true; }
    const std::string& Node() override { return node_; }
    const std::string& UsbPath() const override { return node_; }
    void Unplug() override {}
    void Replug() override {}

    // One read of one byte from the expander, which holds value.
    void ReadExpander() {
        std::vector<std::uint8_t> output(DefaultReportLength, 0);
        output[report::Address] = ExpanderAddress | report::ReadBit;
        output[report::Length] = 1;
        Answer(output.data(), output.size());
    }
    void WriteExpander(std::uint8_t value) {
        std::vector<std::uint8_t> output(DefaultReportLength, 0);
        output[report::Address] = ExpanderAddress;
        output[report::Length] = 1;
        output[report::Data] = value;
        Answer(output.data(), output.size());
    }
    std::vector<std::uint8_t> bytesRead;  // one per answer

private:
    static Adapter MakeAdapter() {
        Adapter adapter;
        AttachStandardChips(adapter);
        return adapter;
    }
    void SendInput(const std::vector<std::uint8_t>& input) override { bytesRead.push_back(input[report::ReadData]); }
    std::string node_ = "hidraw0";
};

void SendWhenDue(KeptAnswers& device) {
    while (const auto due = device.NextAnswerDue()) {
        std::this_thread::sleep_until(*due);
        device.SendDueAnswers();
    }
}

TEST(SimulatedDevice, AnswersAtOnceWithoutDelayOrFrames) {
    KeptAnswers device({});
    device.WriteExpander(0x5A);
    device.ReadExpander();
    EXPECT_EQ(device.NextAnswerDue(), std::nullopt);
    EXPECT_THAT(device.bytesRead, ElementsAre(0x00, 0x5A));
}

struct LateCase {
    const char* name;
    AnswerTiming timing;
};

class LateAnswers : public ::testing::TestWithParam<LateCase> {};

// Nothing goes before it is due, and the answers keep the reports' order.
TEST_P(LateAnswers, NoAnswerBeforeItIsDueAndAllInOrder) {
    KeptAnswers device(GetParam().timing);
    const auto sent = Clock::now();
    device.WriteExpander(0x11);
    device.ReadExpander();
    device.WriteExpander(0x22);
    device.ReadExpander();
    const auto due = device.NextAnswerDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due, sent + GetParam().timing.delay);
    device.SendDueAnswers();
    // Still before the due time after the call, so during it too.
    if (Clock::now() < *due) {
        EXPECT_THAT(device.bytesRead, IsEmpty());
    }
    SendWhenDue(device);
    EXPECT_THAT(device.bytesRead, ElementsAre(0x00, 0x11, 0x00, 0x22));
}

INSTANTIATE_TEST_SUITE_P(Timing, LateAnswers,
                         ::testing::Values(LateCase{"Delay", {20ms, std::nullopt, false}},
                                           LateCase{"Frames", {0ms, std::nullopt, true}},
                                           LateCase{"DelayAndFrames", {3ms, std::nullopt, true}}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A frame answer waits for the next whole millisecond of the clock after
// the report, at most one millisecond, never the same instant.
TEST(SimulatedDevice, FrameAnswersAreDueOnTheNextWholeMillisecond) {
    KeptAnswers device({0ms, std::nullopt, true});
    for (int i = 0; i < 50; ++i) {
        const auto before = Clock::now();
        device.ReadExpander();
        const auto due = device.NextAnswerDue();
        ASSERT_TRUE(due.has_value());
        EXPECT_EQ(due->time_since_epoch() % 1ms, Clock::duration::zero());
        EXPECT_GT(*due, before);
        EXPECT_LE(*due, Clock::now() + 1ms);
        SendWhenDue(device);
    }
    EXPECT_EQ(device.bytesRead.size(), 50u);
}

TEST(SimulatedDevice, SilentAfterTheGivenAnswersAndWhileSilenced) {
    KeptAnswers device({0ms, 2, false});
    device.WriteExpander(0x33);
    device.ReadExpander();
    device.ReadExpander();
    EXPECT_THAT(device.bytesRead, ElementsAre(0x00, 0x33));

    KeptAnswers silenced({});
    silenced.SetSilent(true);
    silenced.ReadExpander();
    EXPECT_THAT(silenced.bytesRead, IsEmpty());
    silenced.SetSilent(false);
    silenced.ReadExpander();
    EXPECT_THAT(silenced.bytesRead, ElementsAre(0xFF));
}

}  // namespace
}  // namespace mozavin::sim
