/*
 * Answers two questions about a host: whether a TCP port accepts a connection, and which non-local
 * IPv4 address a name has. Both turn away local targets by their text before any lookup, resolve
 * within a time limit on the blocking executor, then check the resolved addresses again, because
 * an ordinary name can point to a local address. probe_tcp then connects to the remaining
 * endpoints one after another under a single deadline, while resolve_host stops at the first
 * suitable address.
 */
#include "probes/network_probes.hpp"

#include "probes/local_target.hpp"
#include "net/name_resolution.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace veyra::probes {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using net::resolve_with_limit;
using net::ResolveFailure;

namespace {

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The system's error code of a failed connect, in the probe's words.
std::string word_for_connect_error(const error_code& ec) {
    namespace errc = boost::system::errc;
    if (ec == errc::connection_refused) return "refused";
    if (ec == errc::timed_out) return "timeout";
    if (ec == errc::no_such_file_or_directory || ec == errc::invalid_argument) return "dns";
    return "network";
}

// The caller handles `none` before coming here; it is listed only so that the switch covers each
// value, and shares the fallback word.
std::string word_for_resolution(ResolveFailure f) {
    switch (f) {
        case ResolveFailure::dns: return "dns";
        case ResolveFailure::refused: return "refused";
        case ResolveFailure::timeout: return "timeout";
        case ResolveFailure::none:
        case ResolveFailure::network: break;
    }
    return "network";
}

// A bracketed IPv6 literal names the address inside the brackets.
std::string host_for_resolver(const std::string& host) {
    // "[::1]" becomes "::1", while "[]" and "[name]" stay as they are: the first has nothing
    // inside, the second no colon.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner = host.substr(1, host.size() - 2);
        if (inner.find(':') != std::string::npos) return inner;
    }
    return host;
}

}  // namespace

asio::awaitable<TcpProbeResult> probe_tcp(const asio::any_io_executor& blocking, const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    if (is_local_target(host)) co_return TcpProbeResult{false, 0, "refused"};

    const auto start = Clock::now();
    const auto deadline = start + limit;
    // A time-out reports the limit itself, 3000 ms by default, not the time measured.
    const TcpProbeResult timed_out{false, static_cast<std::uint64_t>(limit.count()), "timeout"};

    const std::string name = host_for_resolver(host);
    const std::string service = std::to_string(port);
    auto resolution = co_await resolve_with_limit(blocking, name, service, limit);
    if (!resolution) co_return timed_out;
    if (resolution->failure != ResolveFailure::none)
        co_return TcpProbeResult{false, ms_since(start), word_for_resolution(resolution->failure)};
    if (resolution->endpoints.empty()) co_return TcpProbeResult{false, ms_since(start), "dns"};

    // A name is only as far away as the addresses it resolves to; each one is decided, and
    // only the ones that pass are connected to.
    std::vector<asio::ip::tcp::endpoint> targets;
    for (const auto& ep : resolution->endpoints)
        if (!is_local_address(ep.address())) targets.push_back(ep);
    // The same answer as for a target refused by its text, with no time given although a lookup
    // took place.
    if (targets.empty()) co_return TcpProbeResult{false, 0, "refused"};

    auto ex = co_await asio::this_coro::executor;
    std::string last_error = "network";
    for (const auto& ep : targets) {
        asio::ip::tcp::socket socket(ex);
        // Each attempt gets the same absolute deadline: if the lookup took 1000 of 3000 ms, all
        // connects together share the remaining 2000.
        asio::steady_timer timer(ex, deadline);
        error_code ec, timer_ec;
        // The operator waits for the first side that finishes without an exception and cancels the
        // other. redirect_error turns a failed connect into a normal finish, so a refusal ends the
        // wait at once instead of leaving it to the timer. Index 0 is the connect, 1 the timer.
        auto first = co_await (socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec)) ||
                               timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
        if (first.index() == 1) co_return timed_out;
        if (!ec) {
            error_code ignored;
            socket.close(ignored);
            co_return TcpProbeResult{true, ms_since(start), ""};
        }
        last_error = word_for_connect_error(ec);
        if (Clock::now() >= deadline) co_return timed_out;
    }
    co_return TcpProbeResult{false, ms_since(start), last_error};
}

asio::awaitable<std::optional<std::string>> resolve_host(const asio::any_io_executor& blocking, const std::string& host,
                                                         std::chrono::milliseconds limit) {
    if (parse_dotted_ipv4(host)) co_return host;
    if (is_local_target(host)) co_return std::nullopt;

    // Only the addresses are used, so the port is a numeric filler that needs no service lookup.
    const std::string service = "0";
    auto resolution = co_await resolve_with_limit(blocking, host, service, limit);
    if (!resolution || resolution->failure != ResolveFailure::none) co_return std::nullopt;
    for (const auto& ep : resolution->endpoints) {
        const auto addr = ep.address();
        if (!addr.is_v4()) continue;
        if (is_local_ipv4(addr.to_v4().to_uint())) continue;
        co_return addr.to_v4().to_string();
    }
    co_return std::nullopt;
}

}  // namespace veyra::probes
