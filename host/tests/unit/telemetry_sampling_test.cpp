/*
 * Checks the arithmetic and text rules behind the pollers with fixed inputs, without network or
 * waiting. Time is passed in as an argument, so intervals are exact and even a backwards clock can
 * be played. A sampler stands for one run: successes return rates against the previous totals,
 * failures return a journal entry or nothing, and the order of calls decides which. Rates and text
 * cutting are table-driven.
 */
#include "telemetry/sampling.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace veyra::telemetry {
namespace {

using namespace std::chrono_literals;

struct RateCase {
    // Becomes part of the test's name, so it must be unique within the table and use only letters,
    // digits and underscores.
    const char* name;
    std::uint64_t previous;
    std::uint64_t current;
    Clock::duration elapsed;
    std::uint64_t expected;
};

class Rate : public testing::TestWithParam<RateCase> {};

TEST_P(Rate, FromTwoCounterValues) {
    const auto& c = GetParam();
    EXPECT_EQ(bytes_per_second(c.previous, c.current, c.elapsed), c.expected);
}

// Rates are bytes * 1000 / milliseconds, rounded down: 1000 bytes in 1500 ms give 666. Intervals
// below 1 ms count as 1 ms, so 5 bytes give 5000 and nothing divides by zero. A falling counter
// gives 0 instead of an unsigned wrap, and a product too large for 64 bits stays at the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rate,
    testing::Values(RateCase{"one_second", 0, 1000, 1s, 1000}, RateCase{"two_seconds", 0, 1000, 2s, 500},
                    RateCase{"truncated_toward_zero", 0, 1000, 3s, 333},
                    RateCase{"sub_second_part_counts", 0, 1000, 1500ms, 666},
                    RateCase{"under_a_millisecond_counts_as_one", 0, 5, 200us, 5000},
                    RateCase{"zero_interval_counts_as_one_ms", 0, 5, 0s, 5000},
                    RateCase{"counter_went_down", 5000, 10, 1s, 0}, RateCase{"no_change", 7, 7, 1s, 0},
                    RateCase{"beyond_u64_saturates", 0, std::numeric_limits<std::uint64_t>::max(), 1ms,
                             std::numeric_limits<std::uint64_t>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficSampler, FirstSampleGivesZeroThenRatesFollowTheDeltas) {
    TrafficSampler s;
    const auto t0 = Clock::time_point{} + 100s;
    // Large first totals would look like a huge burst if they were measured against zero.
    auto r = s.on_success({500000, 900000}, t0);
    EXPECT_EQ(r.upload_bps, 0u);
    EXPECT_EQ(r.download_bps, 0u);

    s = TrafficSampler{};
    s.on_success({0, 0}, t0);
    r = s.on_success({1000, 2000}, t0 + 1s);
    EXPECT_EQ(r.upload_bps, 1000u);
    EXPECT_EQ(r.download_bps, 2000u);

    // The clock running backwards gives the shortest interval, not a wrap-around.
    r = s.on_success({1001, 2001}, t0);
    // The time went back by a second and each counter grew by 1, so 1 byte over the 1 ms minimum
    // gives 1000.
    EXPECT_EQ(r.upload_bps, 1000u);
    EXPECT_EQ(r.download_bps, 1000u);
}

TEST(TrafficSampler, FifthTransportFailureWritesTheOnlyEntryOfTheRun) {
    TrafficSampler s;
    std::vector<std::string> entries;
    auto fail = [&] {
        if (auto e = s.on_transport_failure("error connecting to the controller: Connection refused"))
            entries.push_back(*e);
    };
    for (int i = 0; i < 4; ++i) fail();
    EXPECT_TRUE(entries.empty());
    fail();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0],
              "[clash-api] 5 failures fetching /connections; beast: error connecting to the controller: "
              "Connection refused");
    // The success resets the count and seven more failures pass five again, yet no second entry
    // comes: the limit is per sampler, not per streak.
    for (int i = 0; i < 10; ++i) fail();
    s.on_success({1, 1}, Clock::now());
    for (int i = 0; i < 7; ++i) fail();
    EXPECT_EQ(entries.size(), 1u);
}

TEST(TrafficSampler, SuccessResetsTheCountBeforeTheFifthFailure) {
    TrafficSampler s;
    // Four failures on each side of a success make eight in total, but the count stands at 4, one
    // short of an entry.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(s.on_transport_failure("x"));
    s.on_success({0, 0}, Clock::now());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(s.on_decode_failure(200, "x"));
    EXPECT_EQ(s.failures(), 4u);
    // Mixed kinds share the count; the entry takes the form of the failure that hit five.
    auto e = s.on_decode_failure(401, "body is not JSON: TAPE_ERROR");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "[clash-api] /connections decode HTTP=401: body is not JSON: TAPE_ERROR");
}

TEST(TrafficSampler, DescriptionIsCutAt120Characters) {
    // Two-byte Cyrillic letters: a byte cut would keep only 60 of them.
    std::string cyrillic;
    for (int i = 0; i < 130; ++i) cyrillic += "ж";
    TrafficSampler s;
    std::optional<std::string> e;
    // Each call overwrites e, so what is checked is the fifth call's result.
    for (int i = 0; i < 5; ++i) e = s.on_transport_failure(cyrillic);
    ASSERT_TRUE(e);
    const std::string prefix = "[clash-api] 5 failures fetching /connections; beast: ";
    ASSERT_EQ(e->substr(0, prefix.size()), prefix);
    // 120 letters of two bytes each are 240 bytes, out of the 260 passed in.
    EXPECT_EQ(e->substr(prefix.size()), cyrillic.substr(0, 240));
}

struct CutCase {
    const char* name;
    std::string text;
    std::size_t chars;
    std::string expected;
};

class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, CountsCharactersNotBytes) {
    EXPECT_EQ(cut_chars(GetParam().text, GetParam().chars), GetParam().expected);
}

// The literals after \xff are split because a hex escape would otherwise swallow the letters a, b
// and c as further digits. An invalid byte counts as one character, so a limit of 2 keeps it and
// the a.
INSTANTIATE_TEST_SUITE_P(Cases, Cut,
                         testing::Values(CutCase{"ascii", "abcdef", 3, "abc"}, CutCase{"shorter", "ab", 5, "ab"},
                                         CutCase{"two_byte", "жжж", 2, "жж"},
                                         CutCase{"four_byte", "😀😀x", 2, "😀😀"},
                                         CutCase{"stray_byte_counts_once", "\xff" "abc", 2, "\xff" "a"},
                                         CutCase{"truncated_sequence", "a\xd0", 5, "a\xd0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionSeconds, WholeSecondsSinceTheStart) {
    const auto t0 = Clock::time_point{} + 1000s;
    EXPECT_EQ(whole_seconds_since(std::nullopt, t0), 0u);
    // Partial seconds are dropped, and a start that lies in the future gives 0 instead of
    // wrapping.
    EXPECT_EQ(whole_seconds_since(t0, t0 + 2999ms), 2u);
    EXPECT_EQ(whole_seconds_since(t0 + 1s, t0), 0u);
}

}  // namespace
}  // namespace veyra::telemetry
