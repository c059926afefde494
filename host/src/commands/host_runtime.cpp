#include "commands/host_runtime.hpp"

#include "commands/command_table.hpp"
#include "core/block.hpp"
#include "core/leftovers.hpp"
#include "core/supervisor.hpp"
#include "telemetry/moment_hub.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace veyra {

namespace asio = boost::asio;

namespace {
std::size_t worker_count() { return std::max(2u, std::min(8u, std::thread::hardware_concurrency())); }
}  // namespace

HostRuntime::HostRuntime()
    : workers_(worker_count()),
      blocking_(4),
      // A locations page probes every server at once, built-in ones by name.
      resolving_(8),
      ctx_{std::make_shared<SingboxState>(), workers_.get_executor(), blocking_.get_executor(),
           resolving_.get_executor()},
      table_(ctx_.workers, ctx_.blocking) {
    // Before any command can start a core, whose rules the clean-up would take as well.
    remove_leftovers_of_previous_host();
    lift_block_unless_lockdown();
    register_commands(table_, ctx_);
    system_events_ = platform::watch_system_events(
        [](platform::SystemMoment m) { telemetry::machine_moments().publish(m); },
        [](const platform::SystemEventStatus& status) {
            // Standard error, not the error journal: the journal is for the core's own output.
            if (auto notice = telemetry::unavailable_notice(status)) std::fprintf(stderr, "%s\n", notice->c_str());
        });
}

HostRuntime::~HostRuntime() {
    system_events_.reset();
    workers_.stop();
    blocking_.stop();
    resolving_.stop();
    workers_.join();
    blocking_.join();
    resolving_.join();
}

void HostRuntime::stop_core_blocking() {
    auto done = asio::co_spawn(workers_, stop_core(context()), asio::use_future);
    try {
        done.get();
    } catch (...) {
        // stop_core never fails; nothing is left to undo on the exit path.
    }
    // Closing the client is turning the tunnel off.
    lift_block_unless_lockdown();
}

}  // namespace veyra
