/*
 * Runs one delay test through a named outbound by asking the core's controller for it, and sorts
 * the reply into passed, absent or failed. The request target and the failure wording come from
 * the same helpers the tunnel's own check uses or shares types with, so a reply is first put into
 * a DelayAnswer. Nothing is kept between calls: the caller repeats the test after next_check.
 */
#include "telemetry/outbound_test.hpp"

#include "telemetry/controller_client.hpp"
#include "telemetry/counters_decoder.hpp"
#include "telemetry/pollers.hpp"
#include "telemetry/tunnel_check.hpp"
#include "veyra_settings.hpp"

#include <cstdlib>

namespace veyra::telemetry {

namespace {

using namespace std::chrono_literals;

// Longer than the tunnel's own tests: nothing waits on this one, and a server reached through
// a censor's slow path still counts once it answers.
constexpr std::chrono::milliseconds kCoreTimeout = 5000ms;
// The core is told to give up after 5000 ms while the request may last 6000 ms, which leaves time
// for the core's own timeout reply to arrive.
constexpr std::chrono::milliseconds kRequestMargin = 1000ms;
constexpr std::chrono::milliseconds kPace = 60s;

}  // namespace

bool testable_outbound(std::string_view tag) { return tag == kReturnCheckTag; }

std::chrono::milliseconds outbound_check_pace() {
#ifdef VEYRA_TEST_HOOKS
    if (const char* s = std::getenv("VEYRA_TEST_RETURN_CHECK_MS")) {
        const long n = std::strtol(s, nullptr, 10);
        // Text that is no number parses as 0 and falls outside the range, so it leaves the usual
        // minute in force; 250 is taken, 50 is not.
        if (n >= 100 && n <= kPace.count()) return std::chrono::milliseconds(n);
    }
#endif
    return kPace;
}

boost::asio::awaitable<OutboundTest> test_outbound(HostContext ctx, std::string tag) {
    OutboundTest result;
    // Set before the first early return, so every result carries the pace.
    result.next_check = outbound_check_pace();
    auto client = ControllerClient::create(ctx.workers, ctx.state->clash_secret.get());
    if (!client) {
        result.error = kCoreNotAnswering;
        co_return result;
    }
    CountersDecoder decoder;
    const auto sent = Clock::now();
    const auto out = co_await client->get(delay_target(settings::kConnectivityCheckUrl, kCoreTimeout, tag),
                                          decoder.buffer(), kCoreTimeout + kRequestMargin);
    DelayAnswer answer;
    answer.answered = out.stage != HttpOutcome::Stage::transport_failed;
    answer.timed_out = out.timed_out;
    answer.status = out.status;
    answer.elapsed = Clock::now() - sent;
    std::string decode_error;
    std::uint64_t delay = 0;
    // Only a complete 2xx reply that decodes yields a delay; otherwise delay_ms stays unset and
    // failure_text judges the answer.
    if (out.stage == HttpOutcome::Stage::complete && out.status >= 200 && out.status <= 299 &&
        decoder.decode_delay(delay, decode_error)) {
        answer.delay_ms = delay;
    }
    // Tested before failure_text, so a missing outbound comes back as absent with an empty error
    // and not as a failed test.
    if (answer.answered && out.status == 404) {
        result.absent = true;
        co_return result;
    }
    if (const auto failure = failure_text(answer, kCoreTimeout)) {
        result.error = *failure;
        co_return result;
    }
    result.ok = true;
    result.ms = *answer.delay_ms;
    co_return result;
}

}  // namespace veyra::telemetry
