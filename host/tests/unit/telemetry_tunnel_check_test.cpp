// The delay tests' rule stepped by hand: what each kind of failure is called, and one core
// run's tests in a row with the schedule, verdicts and journal entries they bring.
#include "telemetry/tunnel_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veyra::telemetry {
namespace {

using namespace std::chrono_literals;
using Report = TunnelCheck::Report;

const std::string kNotAnswering(kServerNotAnswering);
const std::string kRefusing(kServerRefusing);
const std::string kCore(kCoreNotAnswering);

DelayAnswer answered(unsigned status, std::optional<std::uint64_t> delay, Clock::duration elapsed) {
    DelayAnswer a;
    a.answered = true;
    a.status = status;
    a.delay_ms = delay;
    a.elapsed = elapsed;
    return a;
}
DelayAnswer passed(std::uint64_t delay) { return answered(200, delay, 60ms); }
DelayAnswer unanswered(bool timed_out, Clock::duration elapsed) {
    DelayAnswer a;
    a.timed_out = timed_out;
    a.elapsed = elapsed;
    return a;
}

struct TextCase {
    const char* name;
    DelayAnswer answer;
    const char* expected;  // nullptr: a pass
};

class FailureText : public testing::TestWithParam<TextCase> {};

TEST_P(FailureText, ByHowTheTestEnded) {
    const auto& c = GetParam();
    const auto text = failure_text(c.answer, 3000ms);
    if (!c.expected) {
        EXPECT_EQ(text, std::nullopt);
    } else {
        ASSERT_TRUE(text);
        EXPECT_EQ(std::string(*text), c.expected);
    }
}

// The core's limit is 3000 ms in every case; "quick" is under half of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureText,
    testing::Values(
        TextCase{"delay_above_zero_passes", passed(42), nullptr},
        TextCase{"any_2xx_with_a_delay_passes", answered(204, 1, 5ms), nullptr},
        TextCase{"ran_out_its_time_504", answered(504, std::nullopt, 3002ms), "сервер не отвечает"},
        TextCase{"a_504_is_the_cores_timeout_however_soon", answered(504, std::nullopt, 3ms), "сервер не отвечает"},
        TextCase{"refused_at_once_503", answered(503, std::nullopt, 40ms), "сервер отклоняет соединения"},
        TextCase{"a_503_just_under_half_the_limit", answered(503, std::nullopt, 1499ms), "сервер отклоняет соединения"},
        TextCase{"a_503_at_half_the_limit", answered(503, std::nullopt, 1500ms), "сервер не отвечает"},
        TextCase{"a_503_near_the_limit", answered(503, std::nullopt, 2950ms), "сервер не отвечает"},
        TextCase{"zero_delay_at_once", answered(200, 0, 10ms), "сервер отклоняет соединения"},
        TextCase{"zero_delay_late", answered(200, 0, 2800ms), "сервер не отвечает"},
        TextCase{"request_ran_out_its_own_limit", unanswered(true, 4000ms), "сервер не отвечает"},
        TextCase{"controller_refused_the_connection", unanswered(false, 1ms), "ядро не отвечает на запросы проверки"},
        TextCase{"a_2xx_body_that_cannot_be_read", answered(200, std::nullopt, 5ms),
                 "ядро не отвечает на запросы проверки"},
        TextCase{"secret_refused", answered(401, std::nullopt, 5ms), "ядро не отвечает на запросы проверки"},
        TextCase{"no_such_outbound", answered(404, std::nullopt, 5ms), "ядро не отвечает на запросы проверки"},
        TextCase{"controller_fault", answered(500, std::nullopt, 5ms), "ядро не отвечает на запросы проверки"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Row {
    const char* what;
    DelayAnswer answer;
    std::uint32_t weight;
    std::uint64_t download_bps;
    std::chrono::milliseconds core_timeout;  // the limit this test was given
    Report report;
    std::optional<std::uint64_t> ping;
    std::string failure;
    std::string journal;                // "" for none
    std::chrono::milliseconds next_in;  // from this test's end to the next test
};

const DelayAnswer k504 = answered(504, std::nullopt, 3001ms);
const DelayAnswer k504Watching = answered(504, std::nullopt, 2501ms);
const DelayAnswer k503 = answered(503, std::nullopt, 30ms);
const DelayAnswer kRefused = unanswered(false, 1ms);
const std::string kLost = std::string(kLostEntry);

// One core run from its first test on; each test starts when the rule says it is due.
const Row kRun[] = {
    // Verifying: failures are retried half a second later and never call the tunnel lost,
    // whatever they weigh.
    {"first test", k504, 1, 0, 3000ms, Report::failed, std::nullopt, kNotAnswering, "", 500ms},
    {"retry", k503, 1, 0, 3000ms, Report::failed, std::nullopt, kRefusing, "", 500ms},
    {"after a resume", kRefused, 3, 0, 3000ms, Report::failed, std::nullopt, kCore, "", 500ms},
    {"first pass", passed(120), 1, 0, 3000ms, Report::passed, 120, "", "", 2500ms},
    // Watching: a pass after a pass changes nothing but the ping.
    {"pass", passed(80), 1, 0, 2500ms, Report::none, 80, "", "", 2500ms},
    {"one failure is tolerated", k504Watching, 1, 0, 2500ms, Report::failed, std::nullopt, kNotAnswering, "", 500ms},
    {"a pass clears it", passed(90), 1, 0, 2500ms, Report::passed, 90, "", "", 2500ms},
    {"failure", k504Watching, 1, 0, 2500ms, Report::failed, std::nullopt, kNotAnswering, "", 500ms},
    {"second in a row: lost", k504Watching, 1, 0, 2500ms, Report::lost, std::nullopt, kNotAnswering,
     kLost + kNotAnswering, 500ms},
    {"still lost: only the text", k503, 1, 0, 2500ms, Report::failed, std::nullopt, kRefusing, "", 500ms},
    {"healthy again", passed(60), 1, 0, 2500ms, Report::passed, 60, "", "", 2500ms},
    // A failed early test after a resume or a default-route change decides alone.
    {"after a resume", k503, 3, 0, 2500ms, Report::lost, std::nullopt, kRefusing, kLost + kRefusing, 500ms},
    {"a weighty pass is a pass", passed(50), 3, 0, 2500ms, Report::passed, 50, "", "", 2500ms},
    // Bytes arriving from the server keep the verdict off, for as long as they arrive.
    {"failure while downloading", k504Watching, 1, 4000, 2500ms, Report::failed, std::nullopt, kNotAnswering, "",
     500ms},
    {"again while downloading", k504Watching, 1, 4000, 2500ms, Report::failed, std::nullopt, kNotAnswering, "",
     500ms},
    {"the download stopped", kRefused, 1, 0, 2500ms, Report::lost, std::nullopt, kCore, kLost + kCore, 500ms},
    {"back", passed(70), 1, 0, 2500ms, Report::passed, 70, "", "", 2500ms},
    // Not after a moment: the rate may still be one measured before it.
    {"after a route change, downloading", k504Watching, 3, 4000, 2500ms, Report::lost, std::nullopt, kNotAnswering,
     kLost + kNotAnswering, 500ms},
};

TEST(TunnelCheck, OneRunTestByTest) {
    const auto start = Clock::time_point{} + 1000s;
    TunnelCheck check(start);
    EXPECT_EQ(check.next_test(), start) << "the first test runs as the pollers start";
    EXPECT_EQ(check.request_limit(), 4000ms);
    auto now = start;
    for (const auto& row : kRun) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(check.core_timeout(), row.core_timeout);
        now = check.next_test() + row.answer.elapsed;
        const auto step = check.on_result(row.answer, row.weight, row.download_bps, now);
        EXPECT_EQ(step.report, row.report);
        EXPECT_EQ(step.ping_ms, row.ping);
        EXPECT_EQ(std::string(step.failure), row.failure);
        EXPECT_EQ(step.journal.value_or(""), row.journal);
        EXPECT_EQ(check.next_test() - now, row.next_in);
    }
    EXPECT_EQ(check.request_limit(), 3500ms);
}

TEST(TunnelCheck, TenSecondsWithoutAPassAreJournaledOnceWithTheLatestFailure) {
    const auto start = Clock::time_point{} + 50s;
    TunnelCheck check(start);
    ASSERT_EQ(check.report_due(), start + 10s);
    check.on_result(k503, 1, 0, start + 1s);
    check.on_result(k504, 1, 0, start + 5s);
    EXPECT_EQ(check.on_report_due(start + 9999ms), std::nullopt);
    EXPECT_EQ(check.on_report_due(start + 10s), "[veyra] трафик не прошёл через туннель за 10 с: сервер не отвечает");
    EXPECT_EQ(check.report_due(), std::nullopt);
    EXPECT_EQ(check.on_report_due(start + 20s), std::nullopt);
    // Passing later still ends the verifying phase; nothing more is written.
    EXPECT_EQ(check.on_result(passed(30), 1, 0, start + 21s).report, Report::passed);
    EXPECT_EQ(check.phase(), TunnelCheck::Phase::watching);

    // No test has come back at all.
    TunnelCheck silent(start);
    EXPECT_EQ(silent.on_report_due(start + 10s), "[veyra] трафик не прошёл через туннель за 10 с: "
                                                 "ядро не отвечает на запросы проверки");

    // A pass in time: nothing is due.
    TunnelCheck quick(start);
    quick.on_result(k503, 1, 0, start + 100ms);
    quick.on_result(passed(40), 1, 0, start + 700ms);
    EXPECT_EQ(quick.report_due(), std::nullopt);
    EXPECT_EQ(quick.on_report_due(start + 10s), std::nullopt);
}

TEST(TunnelCheck, SchedulesFollowTheTiming) {
    TunnelCheckTiming t;
    t.verify_timeout = 300ms;
    t.watch_timeout = 250ms;
    t.watch_pause = 40ms;
    t.retry_pause = 7ms;
    t.verify_report = 90ms;
    t.request_margin = 100ms;
    const auto start = Clock::time_point{} + 5s;
    TunnelCheck check(start, t);
    EXPECT_EQ(check.request_limit(), 400ms);
    EXPECT_EQ(check.report_due(), start + 90ms);
    check.on_result(k503, 1, 0, start + 10ms);
    EXPECT_EQ(check.next_test(), start + 17ms);
    check.on_result(passed(5), 1, 0, start + 20ms);
    EXPECT_EQ(check.next_test(), start + 60ms);
    EXPECT_EQ(check.request_limit(), 350ms);
}

}  // namespace
}  // namespace veyra::telemetry
