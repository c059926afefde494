/*
 * Checks when a network change brings a connection test forward and how much weight that test
 * carries. Moments are reported to the rule with explicit times, due gives the time of the test
 * they ask for, and start takes the weight and clears what was waiting. No clock is read and
 * nothing sleeps, so the scenarios run at once and give the same answer on each run.
 */
#include "telemetry/early_test.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veyra::telemetry {
namespace {

using namespace std::chrono_literals;
using M = platform::SystemMoment;

// A scenario: moments at offsets from t0, then the test started at its due time.
struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, M>> moments;
    std::optional<std::chrono::milliseconds> due;  // from t0; nullopt: no early test
    std::uint32_t weight;
};

// The first moment falls at offset 0, so the last is at step * (count - 1): ten at 100 ms end at
// 900 ms.
std::vector<std::pair<std::chrono::milliseconds, M>> every(std::chrono::milliseconds step, int count, M m) {
    std::vector<std::pair<std::chrono::milliseconds, M>> out;
    for (int i = 0; i < count; ++i) out.emplace_back(step * i, m);
    return out;
}

class EarlyTestRule : public testing::TestWithParam<Case> {};

TEST_P(EarlyTestRule, DueTimeAndWeight) {
    const auto& c = GetParam();
    // The offsets count from 100 s past the clock's epoch, so no moment coincides with a
    // default-made time point.
    const auto t0 = Clock::time_point{} + 100s;
    EarlyTest rule;
    for (auto& [at, m] : c.moments) rule.on_moment(m, t0 + at);
    auto due = rule.due();
    ASSERT_EQ(due.has_value(), c.due.has_value());
    if (due) EXPECT_EQ(*due - t0, *c.due);
    EXPECT_EQ(rule.start(), c.weight);
    // The test answers for every moment before it: nothing waits any more.
    EXPECT_FALSE(rule.due().has_value());
    // A second start without new moments gives the usual weight of 1, so the 3 is spent on one
    // test.
    EXPECT_EQ(rule.start(), 1u);
}

// The rows fit one rule: a resume asks for a test 100 ms later, other moments 1000 ms later, the
// latest request wins, and 3000 ms after the first moment is the limit. Ten changes end at 900 ms,
// giving 1900; fifty end at 4900 and would give 5900, so the limit holds them to 3000. A weight of
// 3 needs a resume or a default route change somewhere in the burst.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyTestRule,
    testing::Values(Case{"no_moment_tests_on_its_turn_as_usual", {}, std::nullopt, 1},
                    Case{"resume", {{0ms, M::resumed}}, 100ms, 3},
                    Case{"default_route_change", {{0ms, M::default_route_changed}}, 1000ms, 3},
                    Case{"address_change_alone_counts_as_usual", {{0ms, M::route_addresses_changed}}, 1000ms, 1},
                    Case{"address_change_then_route_change",
                         {{0ms, M::route_addresses_changed}, {150ms, M::default_route_changed}}, 1150ms, 3},
                    Case{"resume_then_addresses_of_the_new_network",
                         {{0ms, M::resumed}, {300ms, M::route_addresses_changed}}, 1300ms, 3},
                    Case{"a_resume_within_a_burst_does_not_cut_it_short",
                         {{0ms, M::default_route_changed}, {100ms, M::resumed}}, 1000ms, 3},
                    Case{"ten_route_changes_within_a_second_share_one_test",
                         every(100ms, 10, M::default_route_changed), 1900ms, 3},
                    Case{"a_link_that_never_settles_is_tested_three_seconds_after_its_first_moment",
                         every(100ms, 50, M::default_route_changed), 3000ms, 3},
                    Case{"a_moment_reported_out_of_order_does_not_pull_the_test_forward",
                         {{300ms, M::resumed}, {100ms, M::route_addresses_changed}}, 1100ms, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The start ends the first burst, so the change at 450 ms opens a new one: due at 450 + 1000 =
// 1450 ms, with its own weight of 3.
TEST(EarlyTestRule, MomentsDuringATestAskForAnotherOne) {
    const auto t0 = Clock::time_point{} + 100s;
    EarlyTest rule;
    rule.on_moment(M::route_addresses_changed, t0);
    EXPECT_EQ(rule.start(), 1u);
    // The network moved again while that test was out: its answer may describe the old one.
    rule.on_moment(M::default_route_changed, t0 + 450ms);
    ASSERT_TRUE(rule.due().has_value());
    EXPECT_EQ(*rule.due() - t0, 1450ms);
    EXPECT_EQ(rule.start(), 3u);
}

}  // namespace
}  // namespace veyra::telemetry
