// SPDX-License-Identifier: MIT
#include "sim/fuzz/fuzz_plan.h"

#include <algorithm>

namespace mozavin::sim {

// Decides when a misbehaving adapter sends what, from one seeded generator and two optional
// timers, one for random strays and one for floods; an empty timer is switched off. StraysDue
// counts what fell due and moves the timers past now, while NextStrayDue only reads them, to tell
// a caller how long to wait. Answers, gaps and stray data draw from the same generator, so a seed
// repeats a run only if the calls come in the same order.
FuzzPlan::FuzzPlan(const Misbehaviour& misbehaviour, Clock::time_point start)
    : misbehaviour_(misbehaviour), random_(misbehaviour.seed) {
    if (misbehaviour_.straysPerSecond > 0) nextRandom_ = NextRandomStray(start);
    // With an interval of 0 the flood time would never pass now, and StraysDue would loop for
    // ever.
    if (misbehaviour_.floodSize > 0 && misbehaviour_.floodEvery.count() > 0) {
        nextFlood_ = start + misbehaviour_.floodEvery;
    }
}

FuzzPlan::Clock::time_point FuzzPlan::NextRandomStray(Clock::time_point after) {
    std::exponential_distribution<double> gap(misbehaviour_.straysPerSecond);
    return after + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random_)));
}

std::optional<FuzzPlan::Clock::time_point> FuzzPlan::AnswerAt(Clock::time_point now) {
    if (misbehaviour_.missingPercent > 0 &&
        std::uniform_int_distribution<unsigned>(0, 99)(random_) < misbehaviour_.missingPercent) {
        return std::nullopt;
    }
    return now + misbehaviour_.delay;
}

unsigned FuzzPlan::StraysDue(Clock::time_point now) {
    unsigned due = 0;
    while (nextRandom_ && *nextRandom_ <= now) {
        ++due;
        // The next gap counts from the due time, not from now, so late calls do not lower the
        // average rate.
        nextRandom_ = NextRandomStray(*nextRandom_);
    }
    while (nextFlood_ && *nextFlood_ <= now) {
        due += misbehaviour_.floodSize;
        *nextFlood_ += misbehaviour_.floodEvery;
    }
    return due;
}

std::optional<FuzzPlan::Clock::time_point> FuzzPlan::NextStrayDue() const {
    if (nextRandom_ && nextFlood_) return std::min(*nextRandom_, *nextFlood_);
    return nextRandom_ ? nextRandom_ : nextFlood_;
}

std::vector<std::uint8_t> FuzzPlan::Stray(std::size_t length) {
    std::vector<std::uint8_t> report(length);
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (auto& value : report) value = static_cast<std::uint8_t>(byte(random_));
    // Byte 0 is the status without the report id: 0 reads as "done".
    if (!report.empty()) report[0] = 0;
    return report;
}

}  // namespace mozavin::sim
