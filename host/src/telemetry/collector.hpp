#pragma once
#include "runtime/host_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace veyra {

// Starts the traffic and delay pollers for one core run. They end by themselves once the
// run slot no longer carries `generation`.
void start_stats_collector(const HostContext& ctx, std::uint64_t generation, std::string secret);

namespace telemetry {
// The record get_stats answers: the latest figures, the session time advanced to `now`
// while a run is up (the traffic poller updates it only once a second), and what the delay
// tests have told about the tunnel.
boost::asio::awaitable<ConnectionStats> current_stats(SingboxState& state, std::chrono::steady_clock::time_point now);
}  // namespace telemetry

}  // namespace veyra
