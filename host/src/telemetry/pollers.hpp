#pragma once
// The two background tasks of a core run: the traffic poller (/connections once a second)
// and the delay poller (/proxies/vpn-out/delay on the tunnel check's schedule).
#include "runtime/host_context.hpp"
#include "telemetry/controller_client.hpp"
#include "telemetry/tunnel_check.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace veyra::telemetry {

struct PollerSettings {
    std::uint16_t port = ControllerClient::kDefaultPort;
    std::chrono::milliseconds traffic_first_wait{500};
    std::chrono::milliseconds traffic_pause{1000};
    TunnelCheckTiming tunnel;

    // The production values, with every pause divided by `speedup` (tests only). The limits
    // of a single test stay: they are the core's and the loopback exchange's own time.
    static PollerSettings scaled(unsigned speedup);
};

// The outbound the tunnel's traffic leaves through; the one the delay poller tests.
inline constexpr std::string_view kTunnelTag = "vpn-out";

// The delay test request: the connectivity-check URL percent-encoded into the query, and the
// core's limit for the test. `tag` goes into the path as it is: callers pass only tags of
// their own (never text from outside).
std::string delay_target(std::string_view check_url, std::chrono::milliseconds timeout,
                         std::string_view tag = kTunnelTag);

boost::asio::awaitable<void> traffic_poller(HostContext ctx, std::uint64_t generation, std::string secret,
                                            PollerSettings settings);
boost::asio::awaitable<void> delay_poller(HostContext ctx, std::uint64_t generation,
                                          std::shared_ptr<ControllerClient> client, PollerSettings settings);

}  // namespace veyra::telemetry
