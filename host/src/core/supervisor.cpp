#include "core/supervisor.hpp"

#include "core/block.hpp"
#include "core/controller_port.hpp"
#include "core/core_child.hpp"
#include "core/core_files.hpp"
#include "core/journal.hpp"
#include "core/leftovers.hpp"
#include "core/output_watch.hpp"
#include "core/stale_cores.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/rights_hints.hpp"
#include "probes/environment.hpp"
#include "telemetry/collector.hpp"
#include "telemetry/controller_client.hpp"
#include "util/sleep.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <system_error>

namespace veyra {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartupWindow = 1200ms;
// The window proves only that the core did not fail at once: it may still be setting up its
// routes and rules, and what the machine sends meanwhile leaves past the tunnel. The start
// waits this much longer for the core to report that it carries traffic.
constexpr auto kStartReportLimit = 10s;
constexpr const char* kNoStartReportEntry = "[veyra] ядро не сообщило о готовности за 10 с после запуска";
constexpr auto kPortWait = 3s;
constexpr auto kPortRetry = 150ms;
// A killed core is not gone until the system has taken down its interface and the tens of
// thousands of routes on it, which on a busy machine takes seconds; a core started before
// then cannot open its interface.
constexpr auto kKillWait = 10s;
// How long a core asked to stop may take to remove its routes, rules and interface before it
// is killed. A killed core leaves its policy rules in the system.
constexpr auto kStopGrace = 1500ms;
constexpr auto kAliveLimit = 1500ms;
constexpr const char* kPortTakenEntry = "[veyra] порт управления 127.0.0.1:9090 занят посторонним процессом";


// Runs blocking work on the blocking pool and resumes the caller on its own executor.
template <class F>
auto on_blocking_pool(const HostContext& ctx, F f) -> asio::awaitable<decltype(f())> {
    co_return co_await asio::co_spawn(
        ctx.blocking, [f = std::move(f)]() mutable -> asio::awaitable<decltype(f())> { co_return f(); },
        asio::use_awaitable);
}

bool core_alive_now(const RunningCore& core) {
    return core.child ? core.child->alive() : platform::is_pid_alive(core.pid);
}

// Ends one core of the run slot: asked to stop first, so that it takes down what it set up in
// the system, and killed when it does not. A core with a handle is signalled through it only:
// once reaped, its bare id may already name another process. Answers whether it stopped as
// asked (false: it was killed, and what it set up is still there).
bool end_core(const RunningCore& core) {
    if (!core.child) {
        platform::kill_pid(core.pid);
        return false;
    }
    if (core.child->stop(kStopGrace)) return true;
    if (!core.child->terminate()) {
        platform::kill_pid(core.pid);
        return false;
    }
    core.child->wait_ended(kKillWait);
    return false;
}

asio::awaitable<void> wait_for_free_port(SingboxState& state) {
    auto deadline = std::chrono::steady_clock::now() + kPortWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!co_await loopback_port_taken(kControllerPort, 1000ms)) co_return;
        co_await sleep_for(kPortRetry);
    }
    auto journal = co_await state.recent_errors.lock();
    journal->emplace_back(kPortTakenEntry);
}

std::optional<std::string> rule_set_path() {
    auto file = platform::resource_dir() / "resources" / "geoip-ru.srs";
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return platform::path_text(file);
}

// What a command answers once its actions ran: the refusal or failure text, if any, and
// how many stale cores were ended.
struct Carried {
    std::optional<std::string> failure;
    std::uint64_t stale_ended = 0;
};

asio::awaitable<void> perform(const HostContext& ctx, const CoreAction& a, Carried& out) {
    auto& state = *ctx.state;
    switch (a.kind) {
        case CoreAction::Kind::refuse_start:
        case CoreAction::Kind::fail_start: out.failure = a.text; break;
        case CoreAction::Kind::clear_journal: {
            auto journal = co_await state.recent_errors.lock();
            journal->clear();
            break;
        }
        case CoreAction::Kind::write_pid_file: write_core_pid(a.core.pid); break;
        case CoreAction::Kind::watch_output: watch_core_output(ctx, a.core.child, a.core.generation); break;
        case CoreAction::Kind::start_pollers: start_stats_collector(ctx, a.core.generation, state.clash_secret.get()); break;
        case CoreAction::Kind::end_core: {
            const RunningCore& core = a.core;
            co_await on_blocking_pool(ctx, [&core] {
                if (!end_core(core)) remove_core_leftovers();
                return 0;
            });
            break;
        }
        case CoreAction::Kind::remove_leftovers:
            co_await on_blocking_pool(ctx, [] { return remove_core_leftovers(); });
            break;
        case CoreAction::Kind::remove_pid_file: remove_core_pid(); break;
        case CoreAction::Kind::kill_stale_cores: {
            const auto pid_file_pid = read_core_pid();
            try {
                out.stale_ended += co_await on_blocking_pool(ctx, [pid_file_pid] {
                    auto ended = kill_stale_cores(pid_file_pid);
                    if (ended > 0) remove_core_leftovers();
                    return ended;
                });
            } catch (...) {
                // Best effort, as in connect.
            }
            break;
        }
        case CoreAction::Kind::reset_stats: {
            auto stats = co_await state.stats.lock();
            *stats = TrafficFigures{};
            break;
        }
        case CoreAction::Kind::clear_ping: {
            auto stats = co_await state.stats.lock();
            stats->ping_ms = 0;
            break;
        }
    }
}

// Ending a core and the core.pid file happen before the run's lock is released, so no
// other event slips in between; the rest needs other locks and waits until it is.
bool needs_no_other_lock(CoreAction::Kind k) {
    return k == CoreAction::Kind::end_core || k == CoreAction::Kind::write_pid_file ||
           k == CoreAction::Kind::remove_pid_file || k == CoreAction::Kind::remove_leftovers;
}

// One event, observed and decided under the run's lock, then carried out.
asio::awaitable<Carried> run_event(const HostContext& ctx, const CoreEventSource& source) {
    Carried out;
    const UnderRunLock under_lock = [&ctx, &out](const CoreAction& a) -> asio::awaitable<bool> {
        if (!needs_no_other_lock(a.kind)) co_return false;
        co_await perform(ctx, a, out);
        co_return true;
    };
    const auto later = co_await apply_core_event(*ctx.state, source, under_lock);
    for (const auto& a : later) co_await perform(ctx, a, out);
    co_return out;
}

}  // namespace

asio::awaitable<void> core_ended(HostContext ctx, std::uint64_t generation) {
    const CoreEventSource ended = [generation](const CoreRun&) -> std::optional<CoreEvent> {
        return core_event::KilledFromOutside{generation};
    };
    [[maybe_unused]] const auto carried = co_await run_event(ctx, ended);
}

asio::awaitable<std::optional<std::string>> start_core(HostContext ctx, std::string config, bool reset_diagnostics) {
    auto& state = *ctx.state;

    auto dir_or_error = platform::app_data_dir();
    if (auto* err = std::get_if<std::string>(&dir_or_error)) co_return "could not resolve app data dir: " + *err;
    auto dir = std::get<fs::path>(dir_or_error);
    if (auto err = platform::create_private_dir(dir)) co_return "could not create app data dir: " + *err;

    // What can be seen before the core runs is said plainly, not as the core's "operation not
    // permitted"; and another user's tunnel is never ended to make room for this one.
    auto refusal = co_await on_blocking_pool(ctx, []() -> std::optional<std::string> {
        if (auto r = platform::core_start_refusal(platform::core_executable())) return r;
        return other_users_core_refusal();
    });
    if (refusal) co_return refusal;

    // The run decides first: a refused start changes nothing, so the running core keeps its
    // configuration file and its secret.
    const CoreEventSource requested = [reset_diagnostics](const CoreRun& run) -> std::optional<CoreEvent> {
        return core_event::StartRequested{run.slot && core_alive_now(*run.slot), reset_diagnostics};
    };
    const auto start = co_await run_event(ctx, requested);
    if (start.failure) co_return start.failure;

    config = fill_rule_set_path(std::move(config), rule_set_path());
    auto secret = make_controller_secret();
    replace_all(config, kSecretPlaceholder, secret);
    auto config_path = dir / std::string(kCoreConfigFileName);
    if (auto err = platform::write_private_file(config_path, config, platform::Durability::process_end)) co_return "could not write config: " + err->reason();
    state.clash_secret.set(secret);
    // Before the core starts: what the new configuration sends past the tunnel passes at once.
    co_await on_blocking_pool(ctx, [] {
        refresh_block();
        return 0;
    });

    const auto config_text = platform::utf8_text(config_path);
    if (!config_text) co_return "config path is not valid UTF-8";

    auto pid_file_pid = read_core_pid();
    try {
        auto ended = co_await on_blocking_pool(ctx, [pid_file_pid] { return kill_stale_cores(pid_file_pid); });
        if (ended > 0) remove_core_pid();
    } catch (...) {
        // The search for stale cores is best effort; the start goes on without it.
    }

    co_await wait_for_free_port(state);

    auto program = CoreChild::locate();
    if (auto* err = std::get_if<std::string>(&program)) co_return "failed to locate sing-box sidecar: " + *err;

    platform::SpawnRequest req;
    req.program = std::get<fs::path>(program);
    req.args = {"run", "-c", *config_text};
    for (const char* name : probes::kProxyVariableNames) req.env_overrides.emplace_back(name, "");
    // Spawning forks the process; done on the blocking pool, whose threads live as long as
    // the host, so the child's parent-death signal fires only when the host ends.
    auto spawned = co_await on_blocking_pool(ctx, [&req] { return CoreChild::spawn(req); });
    if (auto* err = std::get_if<std::string>(&spawned)) co_return "failed to spawn sing-box: " + *err;
    auto child = std::get<std::shared_ptr<CoreChild>>(spawned);
    const auto pid = child->pid();
    // The core has its start-up window from the moment it runs; noting it in the run slot and
    // in core.pid happens inside that window, not before it.
    const auto window_ends = std::chrono::steady_clock::now() + kStartupWindow;

    std::uint64_t generation = 0;
    const CoreEventSource started = [&child, pid, &generation](const CoreRun& run) -> std::optional<CoreEvent> {
        generation = run.generation + 1;
        return core_event::ChildStarted{child, pid, CoreRun::Clock::now()};
    };
    [[maybe_unused]] const auto carried1 = co_await run_event(ctx, started);

    co_await sleep_for(window_ends - std::chrono::steady_clock::now());

    using Said = StartReport::Outcome;
    auto said = Said::ended;
    if (child->alive()) said = co_await child->start_report()->wait_until(window_ends + kStartReportLimit);
    if (said != Said::ended && child->alive()) {
        // A core that never reports is kept, as one past its window always was: the delay
        // tests tell soon enough whether it carries traffic.
        if (said == Said::pending) co_await append_journal_entry(state, kNoStartReportEntry);
        const CoreEventSource up = [generation, pid](const CoreRun&) -> std::optional<CoreEvent> {
            return core_event::ControllerUp{generation, pid};
        };
        [[maybe_unused]] const auto carried2 = co_await run_event(ctx, up);
        co_return std::nullopt;
    }

    auto tail = co_await journal_tail(state, 6);
    auto message = early_exit_message(tail, platform::early_exit_rights_hint(req.program));
    const CoreEventSource exited = [&](const CoreRun&) -> std::optional<CoreEvent> {
        return core_event::EarlyExit{generation, child, pid, message};
    };
    const auto failed = co_await run_event(ctx, exited);
    co_return failed.failure;
}

asio::awaitable<void> stop_core(HostContext ctx) {
    const CoreEventSource stop = [](const CoreRun&) -> std::optional<CoreEvent> { return core_event::StopRequested{false}; };
    [[maybe_unused]] const auto carried3 = co_await run_event(ctx, stop);
    const CoreEventSource stopped = [](const CoreRun&) -> std::optional<CoreEvent> { return core_event::Stopped{}; };
    [[maybe_unused]] const auto carried4 = co_await run_event(ctx, stopped);
}

asio::awaitable<std::uint64_t> force_stop_core(HostContext ctx) {
    std::uint64_t count = 0;
    const CoreEventSource stop = [&count](const CoreRun& run) -> std::optional<CoreEvent> {
        count = run.slot ? 1 : 0;
        return core_event::StopRequested{true};
    };
    const auto stopping = co_await run_event(ctx, stop);
    count += stopping.stale_ended;
    const CoreEventSource stopped = [](const CoreRun&) -> std::optional<CoreEvent> { return core_event::Stopped{}; };
    [[maybe_unused]] const auto carried5 = co_await run_event(ctx, stopped);
    co_return count;
}

asio::awaitable<bool> core_connected(HostContext ctx) {
    bool connected = false;
    const CoreEventSource check = [&connected](const CoreRun& run) -> std::optional<CoreEvent> {
        connected = run.slot && core_alive_now(*run.slot);
        if (run.slot && !connected) return core_event::FoundDead{};
        return std::nullopt;
    };
    [[maybe_unused]] const auto carried6 = co_await run_event(ctx, check);
    co_return connected;
}

asio::awaitable<bool> core_alive(HostContext ctx) {
    auto client = telemetry::ControllerClient::create(ctx.workers, ctx.state->clash_secret.get(), kControllerPort);
    if (!client) co_return false;
    PaddedBuffer body;
    const auto out = co_await client->get("/version", body, kAliveLimit);
    // The status line is the answer; a body cut short after it does not matter.
    co_return out.status >= 200 && out.status <= 299;
}

}  // namespace veyra
