// SPDX-License-Identifier: MIT
// What a misbehaving adapter does besides answering: unasked reports at
// random times, after every answer and in floods; answers late, or none.
// Decided here from a seed, apart from the device that carries it out, so
// that a run can be repeated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace mozavin::sim {

struct Misbehaviour {
    double straysPerSecond = 0;          // unasked reports at random times, on average
    unsigned straysAfterAnswer = 0;      // unasked reports right after each answer
    std::chrono::milliseconds delay{0};  // every answer this late
    unsigned missingPercent = 0;         // answers left out, at random
    unsigned floodSize = 0;              // unasked reports at once...
    std::chrono::milliseconds floodEvery{0};  // ...this often
    std::uint32_t seed = 1;
};

class FuzzPlan {
public:
    using Clock = std::chrono::steady_clock;

    FuzzPlan(const Misbehaviour& misbehaviour, Clock::time_point start);

    // For an output report that came at now: when its answer goes, or none.
    std::optional<Clock::time_point> AnswerAt(Clock::time_point now);
    unsigned StraysAfterAnswer() const { return misbehaviour_.straysAfterAnswer; }

    // Unasked reports due by now, from the rate and the floods.
    unsigned StraysDue(Clock::time_point now);
    // When the next one is due; none when the plan has none.
    std::optional<Clock::time_point> NextStrayDue() const;

    // An unasked report of that many bytes (without the report id): status
    // "done" and random data, as a good answer would look.
    std::vector<std::uint8_t> Stray(std::size_t length);

private:
    Clock::time_point NextRandomStray(Clock::time_point after);

    Misbehaviour misbehaviour_;
    std::mt19937 random_;
    std::optional<Clock::time_point> nextRandom_;
    std::optional<Clock::time_point> nextFlood_;
};

}  // namespace mozavin::sim
