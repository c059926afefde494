#pragma once
// The two background tasks of a core run: the traffic poller (/connections once a second)
// and the delay poller (/proxies/vpn-out/delay every ten seconds).
#include "runtime/host_context.hpp"
#include "telemetry/controller_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace veyra::telemetry {

struct PollerSettings {
    std::uint16_t port = ControllerClient::kDefaultPort;
    std::chrono::milliseconds traffic_first_wait{500};
    std::chrono::milliseconds traffic_pause{1000};
    std::chrono::milliseconds delay_first_wait{1500};
    std::chrono::milliseconds delay_pause{10000};
    std::chrono::milliseconds delay_limit{5000};

    // The production values, with every pause divided by `speedup` (tests only).
    static PollerSettings scaled(unsigned speedup);
};

// The delay test request: the connectivity-check URL percent-encoded into the query.
std::string delay_target(std::string_view check_url);

boost::asio::awaitable<void> traffic_poller(HostContext ctx, std::uint64_t generation, std::string secret,
                                            PollerSettings settings);
boost::asio::awaitable<void> delay_poller(HostContext ctx, std::uint64_t generation,
                                          std::shared_ptr<ControllerClient> client, PollerSettings settings);

}  // namespace veyra::telemetry
