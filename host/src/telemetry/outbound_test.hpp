#pragma once
// A delay test through an outbound of the running core other than the tunnel's: the location
// the user chose, carried beside the one standing in for it, which no route rule sends
// traffic to. The core dials its server outside the tunnel (its own packets carry its mark, so
// the block lets them through); the host's own probes go through the tunnel and could not tell
// a location the censor still blocks from one that works again.
#include "runtime/host_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace veyra::telemetry {

// The outbound the configuration builder writes for the location to come back to.
inline constexpr std::string_view kReturnCheckTag = "return-check";

// Only tags the front end's builder writes for testing may be asked for: the tag goes into
// the controller's URL path, which text from outside must never steer.
bool testable_outbound(std::string_view tag);

struct OutboundTest {
    bool ok = false;
    std::uint64_t ms = 0;
    // What a failed test saw, in the user's words; empty after a pass and when absent.
    std::string error;
    // The running core has no outbound of that tag: there is nothing to test.
    bool absent = false;
    // How long the caller waits before the next test: a modest pace, since each test reaches a
    // server outside the tunnel.
    std::chrono::milliseconds next_check{0};
};

// The pace between tests: a minute; test builds take VEYRA_TEST_RETURN_CHECK_MS instead.
std::chrono::milliseconds outbound_check_pace();

boost::asio::awaitable<OutboundTest> test_outbound(HostContext ctx, std::string tag);

}  // namespace veyra::telemetry
