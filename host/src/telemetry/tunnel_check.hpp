#pragma once
// Whether traffic passes through the core, as the delay tests tell it: when each test runs,
// how long the core may take over it, what its result means for the tunnel, and what the
// journal is told. Plain values with the time handed in, so it can be stepped without a
// controller or a clock.
//
// A core run begins verifying: the first test runs the moment the pollers start (the core
// has just reported that it is up), and a failed one is repeated half a second after it
// ended. Failures here never call the tunnel lost: how long to wait for a first pass is the
// front end's choice. After ten seconds without a pass the journal says so, once. The first
// pass ends the phase: from then on the tunnel is watched, a test two and a half seconds
// after the previous one ended, a failed one repeated half a second after it. The second
// failure in a row calls the tunnel lost, unless bytes are still arriving from the server;
// an early test after a resume or a default-route change that fails calls it lost at once.
// A pass after a lost verdict makes the tunnel healthy again. Worst case from a server's
// loss to the verdict: pause, a test that runs out its time, the retry pause, another such
// test (2.5 + 2.5 + 0.5 + 2.5 = 8 s).
#include "telemetry/sampling.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::telemetry {

// What the latest failed test saw, in the user's words.
inline constexpr std::string_view kServerNotAnswering = "сервер не отвечает";
inline constexpr std::string_view kServerRefusing = "сервер отклоняет соединения";
inline constexpr std::string_view kCoreNotAnswering = "ядро не отвечает на запросы проверки";
// The journal's entries; the failure text follows each.
inline constexpr std::string_view kNotVerifiedEntry = "[veyra] трафик не прошёл через туннель за 10 с: ";
inline constexpr std::string_view kLostEntry = "[veyra] туннель перестал пропускать трафик: ";

struct TunnelCheckTiming {
    std::chrono::milliseconds verify_timeout{3000};  // the core's limit for one test while verifying
    std::chrono::milliseconds watch_timeout{2500};   // and once verified
    std::chrono::milliseconds watch_pause{2500};     // from a passed test's end to the next test
    std::chrono::milliseconds retry_pause{500};      // from a failed test's end to the next test
    std::chrono::milliseconds verify_report{10000};  // verifying this long without a pass is journaled
    // The request's own limit beyond the core's: the core answers a test that ran out its
    // time just after it.
    std::chrono::milliseconds request_margin{1000};
};

// One delay test as the poller saw it end.
struct DelayAnswer {
    bool answered = false;   // a response head arrived
    bool timed_out = false;  // no answer: the request ran out its own limit
    unsigned status = 0;     // when answered
    // The `delay` of a 2xx answer whose body could be read; nullopt otherwise.
    std::optional<std::uint64_t> delay_ms;
    Clock::duration elapsed{};  // from sending the request to its end
};

// What a failed test saw, or nullopt for a pass (2xx, `delay` above 0). `core_timeout` is
// the limit the test was given: a failure the core answers well before it means the server
// turned the connection down.
std::optional<std::string_view> failure_text(const DelayAnswer& answer, std::chrono::milliseconds core_timeout);

class TunnelCheck {
public:
    enum class Phase { verifying, watching };
    // What a result changes in the run's record.
    enum class Report {
        none,    // nothing: a pass after a pass
        passed,  // verified and healthy, the failure text cleared
        failed,  // the failure text of this test; no verdict
        lost,    // the tunnel is lost: unhealthy, ping 0, the failure text of this test
    };
    struct Step {
        Report report = Report::none;
        std::optional<std::uint64_t> ping_ms;  // a pass: the figure to show
        std::string_view failure;              // a failure: what it saw
        std::optional<std::string> journal;    // an entry to append
    };

    // The run's pollers started at `start`.
    explicit TunnelCheck(Clock::time_point start, TunnelCheckTiming timing = {});

    Phase phase() const { return phase_; }
    bool lost() const { return lost_; }

    // When the next regular test is due (an early test after a moment may come first).
    Clock::time_point next_test() const { return next_; }
    // The limit the core is given for the next test, and the request's own.
    std::chrono::milliseconds core_timeout() const;
    std::chrono::milliseconds request_limit() const { return core_timeout() + timing_.request_margin; }

    // A test ended at `now`. `weight` is what a failure counts as (EarlyTest); `download_bps`
    // the latest download rate of the run.
    Step on_result(const DelayAnswer& answer, std::uint32_t weight, std::uint64_t download_bps, Clock::time_point now);

    // When the run will have verified nothing for too long; nullopt once that is journaled or
    // a test has passed.
    std::optional<Clock::time_point> report_due() const;
    // At or after report_due(): the one entry saying so.
    std::optional<std::string> on_report_due(Clock::time_point now);

private:
    TunnelCheckTiming timing_;
    Clock::time_point start_;
    Clock::time_point next_;
    Phase phase_ = Phase::verifying;
    bool lost_ = false;
    bool reported_ = false;
    std::uint32_t failures_ = 0;  // in a row, weighted, while watching
    std::string_view failure_;    // of the latest test when it failed; empty after a pass
};

}  // namespace veyra::telemetry
