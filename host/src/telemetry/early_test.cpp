/*
 * Merges a burst of system moments into one pending test: a moment can push the due time back, up
 * to a limit counted from the first, and `start` hands over the weight and clears the state.
 */
#include "telemetry/early_test.hpp"

#include <algorithm>

namespace veyra::telemetry {

namespace {
constexpr std::uint32_t kWeightAfterBreakingMoment = 3;
}  // namespace

void EarlyTest::on_moment(platform::SystemMoment moment, Clock::time_point now) {
    using M = platform::SystemMoment;
    if (!first_) first_ = now;
    // The maximum keeps a later moment with a shorter pause from bringing the test forward.
    settled_ = std::max(settled_, now + (moment == M::resumed ? timing_.after_resume : timing_.after_network_change));
    if (moment != M::route_addresses_changed) weighty_ = true;
}

std::optional<Clock::time_point> EarlyTest::due() const {
    if (!first_) return std::nullopt;
    return std::min(settled_, *first_ + timing_.longest);
}

std::uint32_t EarlyTest::start() {
    const std::uint32_t weight = weighty_ ? kWeightAfterBreakingMoment : 1;
    first_.reset();
    settled_ = {};
    weighty_ = false;
    return weight;
}

}  // namespace veyra::telemetry
