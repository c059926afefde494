#include "telemetry/tunnel_check.hpp"

#include <limits>

namespace veyra::telemetry {

namespace {
// Failures in a row, weighted, that call a watched tunnel lost. An early test after a
// breaking moment weighs this much alone.
constexpr std::uint32_t kFailuresForLost = 2;
}  // namespace

std::optional<std::string_view> failure_text(const DelayAnswer& answer, std::chrono::milliseconds core_timeout) {
    // No answer in time means nothing came back from the server through the core either;
    // any other failure to get an answer is the controller's.
    if (!answer.answered) return answer.timed_out ? kServerNotAnswering : kCoreNotAnswering;
    const bool success_status = answer.status >= 200 && answer.status <= 299;
    if (success_status) {
        if (!answer.delay_ms) return kCoreNotAnswering;
        if (*answer.delay_ms > 0) return std::nullopt;
    } else if (answer.status == 504) {
        return kServerNotAnswering;  // the core's own word for a test that ran out its time
    } else if (answer.status != 503) {
        // Not an answer about the server at all (no such outbound, refused secret, a fault).
        return kCoreNotAnswering;
    }
    // The core says the test failed, or that it took no time: how soon it said so tells a
    // server that turned the connection down from one that let it run out.
    return answer.elapsed < core_timeout / 2 ? kServerRefusing : kServerNotAnswering;
}

TunnelCheck::TunnelCheck(Clock::time_point start, TunnelCheckTiming timing)
    : timing_(timing), start_(start), next_(start) {}

std::chrono::milliseconds TunnelCheck::core_timeout() const {
    return phase_ == Phase::verifying ? timing_.verify_timeout : timing_.watch_timeout;
}

TunnelCheck::Step TunnelCheck::on_result(const DelayAnswer& answer, std::uint32_t weight, std::uint64_t download_bps,
                                         Clock::time_point now) {
    Step step;
    const auto failure = failure_text(answer, core_timeout());
    if (!failure) {
        const bool changed = phase_ == Phase::verifying || lost_ || !failure_.empty();
        phase_ = Phase::watching;
        lost_ = false;
        failures_ = 0;
        failure_ = {};
        step.report = changed ? Report::passed : Report::none;
        step.ping_ms = answer.delay_ms;
        next_ = now + timing_.watch_pause;
        return step;
    }

    failure_ = *failure;
    step.failure = *failure;
    step.report = Report::failed;
    next_ = now + timing_.retry_pause;
    if (phase_ == Phase::verifying) return step;

    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    failures_ = weight > kMax - failures_ ? kMax : failures_ + weight;
    // Bytes still arriving from the server say the tunnel carries traffic whatever the tests
    // meet. Not after a breaking moment: the rate may still be one measured before it.
    const bool alone_enough = weight >= kFailuresForLost;
    const bool decides = alone_enough || (failures_ >= kFailuresForLost && download_bps == 0);
    if (!lost_ && decides) {
        lost_ = true;
        step.report = Report::lost;
        step.journal = std::string(kLostEntry) + std::string(*failure);
    }
    return step;
}

std::optional<Clock::time_point> TunnelCheck::report_due() const {
    if (reported_ || phase_ != Phase::verifying) return std::nullopt;
    return start_ + timing_.verify_report;
}

std::optional<std::string> TunnelCheck::on_report_due(Clock::time_point now) {
    const auto due = report_due();
    if (!due || now < *due) return std::nullopt;
    reported_ = true;
    // Every test so far is still out: the controller has not answered one in ten seconds.
    const std::string_view seen = failure_.empty() ? kCoreNotAnswering : failure_;
    return std::string(kNotVerifiedEntry) + std::string(seen);
}

}  // namespace veyra::telemetry
