/*
 * Launches the traffic poller for a core run on the workers and assembles the statistics record on
 * request. That record joins two pieces of shared state: the figures from `state.stats`, then the
 * run slot's start time and tunnel health.
 */
#include "telemetry/collector.hpp"

#include "telemetry/pollers.hpp"
#include "telemetry/sampling.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdlib>
#include <string_view>

namespace veyra {

namespace {

telemetry::PollerSettings production_settings() {
#ifdef VEYRA_TEST_HOOKS
    // Test builds may shorten every pause so that multi-cycle behaviour fits a test's time.
    if (const char* s = std::getenv("VEYRA_TEST_POLL_SPEEDUP")) {
        const long n = std::strtol(s, nullptr, 10);
        // A value of 1, one above 1000, or text that strtol reads as 0 falls through to the
        // default settings.
        if (n > 1 && n <= 1000) return telemetry::PollerSettings::scaled(static_cast<unsigned>(n));
    }
#endif
    return {};
}

}  // namespace

void start_stats_collector(const HostContext& ctx, std::uint64_t generation, std::string secret) {
    boost::asio::co_spawn(ctx.workers,
                          telemetry::traffic_poller(ctx, generation, std::move(secret), production_settings()),
                          boost::asio::detached);
}

namespace telemetry {

boost::asio::awaitable<ConnectionStats> current_stats(SingboxState& state, Clock::time_point now) {
    const auto figures = co_await state.stats.get();
    ConnectionStats s{figures.upload_bps, figures.download_bps, figures.session_seconds, figures.ping_ms};
    std::optional<Clock::time_point> started;
    {
        // Held for this block only; the fields are copied out together so they describe the same
        // moment of the run slot.
        auto run = co_await state.run.lock();
        started = run->started_at;
        s.tunnel_healthy = run->tunnel_healthy;
        s.tunnel_verified = run->tunnel_verified;
        s.check_failure = run->check_failure;
    }
    // With no start time, the session seconds from the stored figures stand.
    if (started) s.session_seconds = whole_seconds_since(started, now);
    co_return s;
}

}  // namespace telemetry

}  // namespace veyra
