#include "core/supervisor.hpp"

#include "core/controller_port.hpp"
#include "core/core_child.hpp"
#include "core/core_files.hpp"
#include "core/journal.hpp"
#include "core/output_watch.hpp"
#include "core/stale_cores.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "telemetry/collector.hpp"
#include "telemetry/controller_client.hpp"
#include "util/utf8.hpp"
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
constexpr auto kPortWait = 3s;
constexpr auto kPortRetry = 150ms;
constexpr auto kKillWait = 2000ms;
constexpr auto kAliveLimit = 1500ms;
constexpr const char* kPortTakenEntry = "[veyra] порт управления 127.0.0.1:9090 занят посторонним процессом";
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy",
                                           "https_proxy", "ALL_PROXY",  "all_proxy"};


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

// Ends one core of the run slot. A core with a handle is signalled through it only: once
// reaped, its bare id may already name another process.
void end_core(const RunningCore& core) {
    if (!core.child) {
        platform::kill_pid(core.pid);
        return;
    }
    if (!core.child->terminate()) {
        platform::kill_pid(core.pid);
        return;
    }
    core.child->wait_ended(kKillWait);
}

ConnectionStats stopped_stats() { return ConnectionStats{0, 0, 0, 0, false}; }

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
    return file.string();
}

std::variant<fs::path, std::string> locate_core() {
    auto exe = platform::resource_dir() / "sing-box";
    std::error_code ec;
    auto st = fs::status(exe, ec);
    if (ec || !fs::exists(st)) return exe.string() + ": no such file";
    if (!fs::is_regular_file(st)) return exe.string() + ": not a regular file";
    return exe;
}

}  // namespace

asio::awaitable<std::optional<std::string>> start_core(HostContext ctx, std::string config, bool reset_diagnostics) {
    auto& state = *ctx.state;

    auto dir_or_error = platform::app_data_dir();
    if (auto* err = std::get_if<std::string>(&dir_or_error)) co_return "could not resolve app data dir: " + *err;
    auto dir = std::get<fs::path>(dir_or_error);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) co_return "could not create app data dir: " + ec.message();

    config = fill_rule_set_path(std::move(config), rule_set_path());
    auto secret = make_controller_secret();
    replace_all(config, kSecretPlaceholder, secret);
    auto config_path = dir / "singbox-config.json";
    if (auto err = platform::write_private_file(config_path, config)) co_return "could not write config: " + err->reason();
    state.clash_secret.set(secret);

    {
        auto slot = co_await state.running.lock();
        if (*slot) {
            if (core_alive_now(**slot)) co_return "sing-box is already running — disconnect first";
            slot->reset();
        }
    }

    if (reset_diagnostics) co_await clear_diagnostics(state);

    if (!is_valid_utf8(config_path.native())) co_return "config path is not valid UTF-8";

    auto pid_file_pid = read_core_pid();
    try {
        auto ended = co_await on_blocking_pool(ctx, [pid_file_pid] { return kill_stale_cores(pid_file_pid); });
        if (ended > 0) remove_core_pid();
    } catch (...) {
        // The search for stale cores is best effort; the start goes on without it.
    }

    co_await wait_for_free_port(state);

    auto program = locate_core();
    if (auto* err = std::get_if<std::string>(&program)) co_return "failed to locate sing-box sidecar: " + *err;

    platform::SpawnRequest req;
    req.program = std::get<fs::path>(program);
    req.args = {"run", "-c", config_path.string()};
    for (const char* name : kProxyVariables) req.env_overrides.emplace_back(name, "");
    // Spawning forks the process; done on the blocking pool, whose threads live as long as
    // the host, so the child's parent-death signal fires only when the host ends.
    auto spawned = co_await on_blocking_pool(ctx, [&req] { return CoreChild::spawn(req); });
    if (auto* err = std::get_if<std::string>(&spawned)) co_return "failed to spawn sing-box: " + *err;
    auto child = std::get<std::shared_ptr<CoreChild>>(spawned);

    auto pid = child->pid();
    auto generation = state.generation.fetch_add(1) + 1;
    write_core_pid(pid);
    {
        // Values are assigned under the lock rather than passed into a coroutine as
        // temporaries: this compiler release may destroy such a temporary twice.
        auto slot = co_await state.running.lock();
        *slot = RunningCore{child, generation, pid};
    }
    co_await state.started_at.set(std::chrono::steady_clock::now());
    co_await state.stats.set(ConnectionStats{0, 0, 0, 0, true});
    watch_core_output(ctx, child, generation);

    co_await sleep_for(kStartupWindow);

    if (child->alive()) {
        {
            auto slot = co_await state.running.lock();
            if (!*slot) *slot = RunningCore{nullptr, generation, pid};
        }
        start_stats_collector(ctx, generation, state.clash_secret.get());
        co_return std::nullopt;
    }

    auto tail = co_await journal_tail(state, 6);
    auto message = early_exit_message(tail);
    co_await on_blocking_pool(ctx, [&child] {
        end_core(RunningCore{child, 0, child->pid()});
        return 0;
    });
    remove_core_pid();
    {
        auto slot = co_await state.running.lock();
        // A newer start may already hold the slot; its core is not this one.
        if (*slot && (*slot)->generation == generation) slot->reset();
    }
    {
        auto last = co_await state.last_error.lock();
        *last = message;
    }
    co_return message;
}

// Empties the run slot and ends the core it held. The slot stays locked while the core is
// killed (and, when asked, while core.pid is removed), so no start slips in between.
// Answers whether the slot held a core.
static asio::awaitable<bool> end_slot_core(const HostContext& ctx, bool remove_pid_file) {
    auto slot = co_await ctx.state->running.lock();
    auto core = std::exchange(*slot, std::nullopt);
    if (!core) co_return false;
    co_await on_blocking_pool(ctx, [&core] {
        end_core(*core);
        return 0;
    });
    if (remove_pid_file) remove_core_pid();
    co_return true;
}

asio::awaitable<void> stop_core(HostContext ctx) {
    auto& state = *ctx.state;
    co_await end_slot_core(ctx, true);
    co_await state.stats.set(stopped_stats());
    co_await state.started_at.set(std::nullopt);
}

asio::awaitable<std::uint64_t> force_stop_core(HostContext ctx) {
    auto& state = *ctx.state;
    std::uint64_t count = (co_await end_slot_core(ctx, false)) ? 1 : 0;
    auto pid_file_pid = read_core_pid();
    try {
        count += co_await on_blocking_pool(ctx, [pid_file_pid] { return kill_stale_cores(pid_file_pid); });
    } catch (...) {
        // Best effort, as in connect.
    }
    remove_core_pid();
    co_await state.stats.set(stopped_stats());
    co_await state.started_at.set(std::nullopt);
    co_return count;
}

asio::awaitable<bool> core_connected(HostContext ctx) {
    auto slot = co_await ctx.state->running.lock();
    if (!*slot) co_return false;
    if (core_alive_now(**slot)) co_return true;
    slot->reset();
    co_return false;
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
