// SPDX-License-Identifier: MIT
// The fuzzing adapter's plan: when unasked reports fall due, which answers
// go and when, and what an unasked report looks like.
#include "sim/fuzz/fuzz_plan.h"

#include <gtest/gtest.h>

namespace mozavin::sim {
namespace {

using namespace std::chrono_literals;
using Clock = FuzzPlan::Clock;

// Every time below is an offset from this fixed point and is handed to the plan, so no test sleeps
// or reads a real clock.
const Clock::time_point Start{};

TEST(FuzzPlanTest, NothingDueWithoutMisbehaviour) {
    FuzzPlan plan({}, Start);
    EXPECT_FALSE(plan.NextStrayDue());
    EXPECT_EQ(plan.StraysDue(Start + 1h), 0u);
    EXPECT_EQ(plan.AnswerAt(Start + 5ms), Start + 5ms);
}

TEST(FuzzPlanTest, FloodsComeWholeAtEachPeriod) {
    Misbehaviour flood;
    flood.floodSize = 7;
    flood.floodEvery = 100ms;
    FuzzPlan plan(flood, Start);
    EXPECT_EQ(plan.NextStrayDue(), Start + 100ms);
    EXPECT_EQ(plan.StraysDue(Start + 99ms), 0u);
    // A flood is due at its exact period, and asking uses it up: the next call counts only what
    // fell due since.
    EXPECT_EQ(plan.StraysDue(Start + 100ms), 7u);
    // Two periods missed come as two floods.
    EXPECT_EQ(plan.StraysDue(Start + 320ms), 14u);
    // The floods at 200 and 300 ms make the 14; the next stays on the 100 ms grid, not 100 ms
    // after the late call.
    EXPECT_EQ(plan.NextStrayDue(), Start + 400ms);
}

TEST(FuzzPlanTest, RandomStraysKeepTheirRate) {
    Misbehaviour random;
    random.straysPerSecond = 1000;
    FuzzPlan plan(random, Start);
    // 1000 a second over 10 s makes about 10000; the bounds below allow 5 percent either way for
    // chance.
    const unsigned due = plan.StraysDue(Start + 10s);
    EXPECT_GT(due, 9500u);
    EXPECT_LT(due, 10500u);
    EXPECT_GT(*plan.NextStrayDue(), Start + 10s);
}

TEST(FuzzPlanTest, AnswersComeLateOrNotAtAll) {
    struct Case {
        unsigned missingPercent;
        unsigned expectedAnswers;
    };
    // At 0 and 100 percent chance has no say, so the count can be compared exactly.
    for (const Case& c : {Case{0, 1000}, Case{100, 0}}) {
        Misbehaviour late;
        late.delay = 250ms;
        late.missingPercent = c.missingPercent;
        FuzzPlan plan(late, Start);
        unsigned answers = 0;
        for (int i = 0; i < 1000; ++i) {
            const auto at = plan.AnswerAt(Start + 1s);
            if (at) {
                EXPECT_EQ(*at, Start + 1250ms);
                ++answers;
            }
        }
        EXPECT_EQ(answers, c.expectedAnswers) << c.missingPercent << "% missing";
    }
}

TEST(FuzzPlanTest, AStrayLooksLikeAGoodAnswerAndTheSeedRepeatsIt) {
    Misbehaviour seeded;
    seeded.seed = 42;
    FuzzPlan first(seeded, Start);
    FuzzPlan second(seeded, Start);
    const auto stray = first.Stray(64);
    ASSERT_EQ(stray.size(), 64u);
    EXPECT_EQ(stray[0], 0) << "status byte: done";
    EXPECT_EQ(stray, second.Stray(64));
    // Each call moves the plan's random sequence on, so the second stray of one plan differs from
    // its first.
    EXPECT_NE(stray, first.Stray(64));
}

}  // namespace
}  // namespace mozavin::sim
