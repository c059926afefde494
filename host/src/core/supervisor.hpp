#pragma once
// The core supervisor: start, stop, status and liveness of the core process.
#include "runtime/host_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace veyra {

// Writes the configuration and starts the core. Answers nullopt on success or the error text.
boost::asio::awaitable<std::optional<std::string>> start_core(HostContext ctx, std::string config_json,
                                                              bool reset_diagnostics);

// Stops the core this host started, if any. Never fails.
boost::asio::awaitable<void> stop_core(HostContext ctx);

// Ends this host's core and every stale core; answers how many processes it ended.
boost::asio::awaitable<std::uint64_t> force_stop_core(HostContext ctx);

// The output watcher saw the core of `generation` end.
boost::asio::awaitable<void> core_ended(HostContext ctx, std::uint64_t generation);

// Whether the run slot holds a live core; empties a slot whose core has ended.
boost::asio::awaitable<bool> core_connected(HostContext ctx);

// Whether the controller API answers /version with a 2xx status within 1.5 s.
boost::asio::awaitable<bool> core_alive(HostContext ctx);

}  // namespace veyra
