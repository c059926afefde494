/*
 * Runs the two loops that watch one run of the core: one turns connection totals into transfer
 * rates, the other tests the tunnel's delay and reports its health. traffic_poller creates the
 * controller client and starts delay_poller with it on a separate strand; delay_poller in turn
 * starts verify_report there. The loops meet in the shared state, where the delay loop reads the
 * download rate the traffic loop stores. Each loop carries the generation it was started for and
 * ends once that run is no longer current.
 */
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

// A speedup of 0 or 1 keeps the defaults, which also avoids dividing by zero. Fields not divided
// here keep their default values at any speedup.
PollerSettings PollerSettings::scaled(unsigned speedup) {
    PollerSettings s;
    if (speedup <= 1) return s;
    s.traffic_first_wait /= speedup;
    s.traffic_pause /= speedup;
    s.tunnel.watch_pause /= speedup;
    s.tunnel.retry_pause /= speedup;
    s.tunnel.verify_report /= speedup;
    return s;
}

// Only the check URL is escaped. The tag enters the path as it stands, so callers must pass one
// that needs no escaping.
std::string delay_target(std::string_view check_url, std::chrono::milliseconds timeout, std::string_view tag) {
    std::string t = "/proxies/";
    t.append(tag).append("/delay?url=");
    for (unsigned char ch : check_url) {
        // Everything outside this set is escaped byte by byte, so a colon (0x3A) becomes %3A, and
        // an & or ? inside the URL cannot end the url parameter early.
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
    t.append("&timeout=").append(std::to_string(timeout.count()));
    return t;
}

namespace {

// Moved in under the lock, never handed to a coroutine as a temporary: this compiler release
// may destroy such a temporary twice.
asio::awaitable<void> append_entry(SingboxState& state, std::string& entry) {
    // The entry is moved from only once the lock is won, so the caller's string must stay alive
    // across the await.
    auto errors = co_await state.recent_errors.lock();
    errors->push_back(std::move(entry));
}

}  // namespace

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
        // Asked after the pause and before the request, so a poller whose run ended during the
        // pause stops without sending another one.
        if (!co_await run_is_current(state, generation)) co_return;

        // The reply lands in this decoder's own buffer and is decoded from there, which is why
        // each poller has a decoder to itself.
        auto out = co_await client->get("/connections", decoder.buffer());
        std::optional<std::string> entry;
        if (out.stage == HttpOutcome::Stage::transport_failed) {
            entry = sampler.on_transport_failure(out.description);
        } else if (out.stage == HttpOutcome::Stage::body_failed) {
            // A reply whose body broke off counts as a decode failure, since the controller did
            // answer; only a failed transport counts as no answer.
            entry = sampler.on_decode_failure(out.status, out.description);
        } else {
            TrafficTotals totals;
            if (!decoder.decode_traffic(totals, error)) {
                entry = sampler.on_decode_failure(out.status, error);
            } else {
                // One reading of the clock serves both the rates and the session length.
                const auto now = Clock::now();
                const Rates rates = sampler.on_success(totals, now);
                std::optional<Clock::time_point> started;
                {
                    // The run lock is dropped at the end of this block, before the stats lock is
                    // taken, so the two are not held together here.
                    auto run = co_await state.run.lock();
                    started = run->started_at;
                }
                const auto seconds = whole_seconds_since(started, now);
                // The three figures change under one lock, so a reader that takes it sees rates
                // and duration from the same sample.
                auto stats = co_await state.stats.lock();
                stats->upload_bps = rates.upload_bps;
                stats->download_bps = rates.download_bps;
                stats->session_seconds = seconds;
            }
        }
        if (entry) co_await append_entry(state, *entry);
    }
}

namespace {

// What the delay poller shares with the task that journals an unverified run. Both run on
// the poller's strand, so they take turns with it.
struct TunnelWatch {
    TunnelWatch(asio::any_io_executor strand, const TunnelCheckTiming& timing)
        : check(Clock::now(), timing), report_timer(std::move(strand)) {}
    TunnelCheck check;
    asio::steady_timer report_timer;
    // Cancelling the timer reaches only a wait already begun. This flag stops a report task that
    // is busy elsewhere, such as waiting for a state lock, when the poller ends.
    bool poller_ended = false;

    // Nothing is left to report: the report task stops waiting.
    void stop_report() { report_timer.cancel(); }
};

// The journal's word on a run that has verified nothing for too long, written at that moment
// even while a test is still out.
asio::awaitable<void> verify_report(HostContext ctx, std::uint64_t generation, std::shared_ptr<TunnelWatch> watch) {
    SingboxState& state = *ctx.state;
    // The due time is asked for again on each pass; once the check has none, the task ends by
    // itself.
    while (const auto due = watch->check.report_due()) {
        if (watch->poller_ended) co_return;
        watch->report_timer.expires_at(*due);
        boost::system::error_code ec;
        co_await watch->report_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // An error here means the wait was cancelled, because nothing is left to report or the
        // poller has ended.
        if (ec) co_return;
        // The run may have been replaced during the wait, and its late report must not reach the
        // journal.
        if (!co_await run_is_current(state, generation)) co_return;
        if (auto entry = watch->check.on_report_due(Clock::now())) co_await append_entry(state, *entry);
    }
}

// Ends the report task with the poller, however the poller ends.
struct EndsReport {
    std::shared_ptr<TunnelWatch> watch;
    // Runs when the poller's frame is destroyed, whether by co_return or by an exception. The
    // shared pointer keeps the watch alive for a report task that has still to notice.
    ~EndsReport() {
        watch->poller_ended = true;
        watch->stop_report();
    }
};

// Separates "no answer" from "answered without a delay": a 500 reply gives answered true, status
// 500 and no delay_ms. A delay is set only from a complete 2xx reply that decodes.
DelayAnswer read_answer(const HttpOutcome& out, CountersDecoder& decoder, std::string& error) {
    DelayAnswer a;
    a.answered = out.stage != HttpOutcome::Stage::transport_failed;
    a.timed_out = out.timed_out;
    a.status = out.status;
    std::uint64_t value = 0;
    if (out.stage == HttpOutcome::Stage::complete && out.status >= 200 && out.status <= 299 &&
        decoder.decode_delay(value, error)) {
        a.delay_ms = value;
    }
    return a;
}

}  // namespace

asio::awaitable<void> delay_poller(HostContext ctx, std::uint64_t generation, std::shared_ptr<ControllerClient> client,
                                   PollerSettings settings) {
    // Must be a strand, as traffic_poller provides: the inbox's timer and the shared TunnelWatch
    // have no lock of their own for what the coroutines here do with them.
    const auto strand = co_await asio::this_coro::executor;
    auto inbox = machine_moments().subscribe(strand);
    auto watch = std::make_shared<TunnelWatch>(strand, settings.tunnel);
    // Declared before the report task is spawned, so every exit from here on ends that task too.
    const EndsReport ends_report{watch};
    asio::co_spawn(strand, verify_report(ctx, generation, watch), asio::detached);
    TunnelCheck& check = watch->check;
    CountersDecoder decoder;
    std::string error;
    SingboxState& state = *ctx.state;
    for (;;) {
        // next_test() is read afresh each pass, because the last result may have moved it. The
        // weight is how many failures this test counts as if it fails.
        const std::uint32_t weight = co_await inbox->wait_for_test(check.next_test());
        if (!co_await run_is_current(state, generation)) co_return;

        // The core's own limit goes into the URL, while request_limit() bounds the whole HTTP
        // exchange.
        const auto target = delay_target(settings::kConnectivityCheckUrl, check.core_timeout());
        const auto sent = Clock::now();
        auto out = co_await client->get(target, decoder.buffer(), check.request_limit());
        // Taken before decoding and before any wait for a lock, so neither is counted in the
        // elapsed time; the same instant is the time of the result.
        const auto ended = Clock::now();
        auto answer = read_answer(out, decoder, error);
        answer.elapsed = ended - sent;
        const auto figures = co_await state.stats.get();
        auto step = check.on_result(answer, weight, figures.download_bps, ended);
        // If this result leaves no report due, the report task is woken now instead of sleeping on
        // to its old deadline.
        if (!check.report_due()) watch->stop_report();

        if (step.ping_ms) {
            auto stats = co_await state.stats.lock();
            stats->ping_ms = *step.ping_ms;
        }
        using Report = TunnelCheck::Report;
        if (step.report != Report::none) {
            // The text is copied so that the event source below owns what it reports while
            // apply_core_event is awaited.
            const std::string failure(step.failure);
            const auto report = step.report;
            // Any report other than passed or lost becomes CheckFailed. The generation goes along,
            // tying the event to the run that was tested.
            const CoreEventSource told = [generation, report, failure](const CoreRun&) -> std::optional<CoreEvent> {
                if (report == Report::passed) return core_event::TunnelHealthy{generation};
                if (report == Report::lost) return core_event::TunnelUnhealthy{generation, failure};
                return core_event::CheckFailed{generation, failure};
            };
            // Both this and the event source are named locals, in keeping with the rule on
            // temporaries noted at append_entry.
            const UnderRunLock nothing_under_lock;
            const auto actions = co_await apply_core_event(state, told, nothing_under_lock);
            for (const auto& action : actions) {
                // Clearing comes after the ping was stored above, so within one pass the zero
                // wins.
                if (action.kind != CoreAction::Kind::clear_ping) continue;
                auto stats = co_await state.stats.lock();
                stats->ping_ms = 0;
            }
        }
        // Written last, after the run's state and the ping already reflect this result.
        if (step.journal) co_await append_entry(state, *step.journal);
    }
}

}  // namespace veyra::telemetry
