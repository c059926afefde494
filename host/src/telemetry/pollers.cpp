#include "telemetry/pollers.hpp"

#include "telemetry/counters_decoder.hpp"
#include "telemetry/moment_hub.hpp"
#include "telemetry/sampling.hpp"
#include "util/hex.hpp"
#include "util/sleep.hpp"
#include "veyra_settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyra::telemetry {

namespace asio = boost::asio;

PollerSettings PollerSettings::scaled(unsigned speedup) {
    PollerSettings s;
    if (speedup <= 1) return s;
    s.traffic_first_wait /= speedup;
    s.traffic_pause /= speedup;
    s.delay_first_wait /= speedup;
    s.delay_pause /= speedup;
    return s;
}

std::string delay_target(std::string_view check_url) {
    std::string t = "/proxies/vpn-out/delay?url=";
    for (unsigned char ch : check_url) {
        const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                                ch == '-' || ch == '.' || ch == '_' || ch == '~';
        if (unreserved) {
            t.push_back(static_cast<char>(ch));
        } else {
            t.push_back('%');
            t.push_back(hex_digit(ch >> 4, true));
            t.push_back(hex_digit(ch, true));
        }
    }
    t.append("&timeout=3000");
    return t;
}

asio::awaitable<void> traffic_poller(HostContext ctx, std::uint64_t generation, std::string secret,
                                     PollerSettings settings) {
    auto client = ControllerClient::create(ctx.workers, secret, settings.port);
    secret.clear();
    if (!client) co_return;  // no client, no pollers for this run
    // On a strand of its own: moments wake it through a timer that only that strand touches.
    asio::co_spawn(asio::make_strand(ctx.workers), delay_poller(ctx, generation, client, settings), asio::detached);

    co_await sleep_for(settings.traffic_first_wait);
    TrafficSampler sampler;
    CountersDecoder decoder;
    std::string error;
    SingboxState& state = *ctx.state;
    for (;;) {
        co_await sleep_for(settings.traffic_pause);
        if (!co_await run_is_current(state, generation)) co_return;

        auto out = co_await client->get("/connections", decoder.buffer());
        std::optional<std::string> entry;
        if (out.stage == HttpOutcome::Stage::transport_failed) {
            entry = sampler.on_transport_failure(out.description);
        } else if (out.stage == HttpOutcome::Stage::body_failed) {
            entry = sampler.on_decode_failure(out.status, out.description);
        } else {
            TrafficTotals totals;
            if (!decoder.decode_traffic(totals, error)) {
                entry = sampler.on_decode_failure(out.status, error);
            } else {
                const auto now = Clock::now();
                const Rates rates = sampler.on_success(totals, now);
                std::optional<Clock::time_point> started;
                {
                    auto run = co_await state.run.lock();
                    started = run->started_at;
                }
                const auto seconds = whole_seconds_since(started, now);
                auto stats = co_await state.stats.lock();
                stats->upload_bps = rates.upload_bps;
                stats->download_bps = rates.download_bps;
                stats->session_seconds = seconds;
            }
        }
        if (entry) {
            // Assigned under the lock, never handed to a coroutine as a temporary: this
            // compiler release may destroy such a temporary twice.
            auto errors = co_await state.recent_errors.lock();
            errors->push_back(std::move(*entry));
        }
    }
}

asio::awaitable<void> delay_poller(HostContext ctx, std::uint64_t generation, std::shared_ptr<ControllerClient> client,
                                   PollerSettings settings) {
    const std::string target = delay_target(settings::kConnectivityCheckUrl);
    auto inbox = machine_moments().subscribe(co_await asio::this_coro::executor);
    DelayHealth health;
    CountersDecoder decoder;
    std::string error;
    SingboxState& state = *ctx.state;
    auto turn = Clock::now() + settings.delay_first_wait;
    for (;;) {
        const std::uint32_t weight = co_await inbox->wait_for_test(turn);
        if (!co_await run_is_current(state, generation)) co_return;

        auto out = co_await client->get(target, decoder.buffer(), settings.delay_limit);
        std::optional<std::uint64_t> delay;
        std::uint64_t value = 0;
        if (out.stage == HttpOutcome::Stage::complete && out.status >= 200 && out.status <= 299 &&
            decoder.decode_delay(value, error)) {
            delay = value;
        }
        const auto step = health.on_attempt(delay, weight);
        if (step.action == DelayHealth::Action::set_ping) {
            auto stats = co_await state.stats.lock();
            stats->ping_ms = step.ping_ms;
        } else if (step.action == DelayHealth::Action::mark_unhealthy) {
            const CoreEventSource verdict = [generation](const CoreRun&) -> std::optional<CoreEvent> {
                return core_event::TunnelUnhealthy{generation};
            };
            const UnderRunLock nothing_under_lock;
            const auto actions = co_await apply_core_event(state, verdict, nothing_under_lock);
            for (const auto& action : actions) {
                if (action.kind != CoreAction::Kind::clear_ping) continue;
                auto stats = co_await state.stats.lock();
                stats->ping_ms = 0;
            }
        }
        turn = Clock::now() + settings.delay_pause;
    }
}

}  // namespace veyra::telemetry
