/*
 * Sends one HTTPS request to a host from a fixed list and reports the status, the elapsed time and
 * a short error word. A URL passes accept_probe_url first, which checks it against
 * allowed_probe_hosts and splits it into host, port, authority and target. Only then does
 * probe_http parse the port, create a client and wait for the response head, so a refused URL
 * causes no network traffic.
 */
#include "probes/http_probe.hpp"

#include "net/http_client.hpp"
#include "veyra_settings.hpp"

#include <boost/asio/this_coro.hpp>

#include <charconv>

#include <cstdlib>

namespace veyra::probes {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void add_host(std::vector<std::string>& out, std::string host) {
    if (!host.empty()) out.push_back(std::move(host));
}

}  // namespace

std::string host_of_base_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto rest = url.substr(scheme_end + 3);
    // Cutting at the first of these characters leaves only the authority, so an '@' or ':' in the
    // path or query cannot be mistaken for part of it.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // The colons inside brackets belong to the address: "[::1]:81" gives "[::1]". Without a
    // closing bracket, find gives npos, npos + 1 wraps to 0, and the result is empty.
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

std::vector<std::string> allowed_probe_hosts() {
    std::vector<std::string> hosts;
    add_host(hosts, host_of_base_url(settings::kDomesticBaseUrl));
    add_host(hosts, host_of_base_url(settings::kBootstrapBaseUrl));
#ifdef VEYRA_TEST_HOOKS
    if (const char* extra = std::getenv("VEYRA_TEST_PROBE_HOSTS")) {
        std::string_view list(extra);
        while (!list.empty()) {
            const auto comma = list.find(',');
            // Empty entries are dropped by add_host, so "a,,b" adds a and b. For the last name
            // comma is npos and substr takes all that is left.
            add_host(hosts, std::string(list.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
#endif
    return hosts;
}

std::optional<ProbeUrl> accept_probe_url(std::string_view url, const std::vector<std::string>& allowed) {
    constexpr std::string_view kScheme = "https://";
    // The comparison is exact, so a scheme in capitals is refused too.
    if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    const auto after = url.substr(kScheme.size());
    const auto authority = after.substr(0, after.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    const auto colon = authority.find(':');
    const auto host = authority.substr(0, colon);
    bool permitted = false;
    // An empty host is refused even if the list were to hold an empty name.
    for (const auto& a : allowed) permitted = permitted || (!host.empty() && equals_ignoring_case(host, a));
    if (!permitted) return std::nullopt;

    ProbeUrl u;
    u.host = std::string(host);
    // Both "h" and "h:" give 443. Other port text is passed on unchecked, and probe_http parses
    // it.
    u.port = colon == std::string_view::npos || colon + 1 == authority.size() ? "443"
                                                                               : std::string(authority.substr(colon + 1));
    u.authority = std::string(authority);
    auto target = after.substr(authority.size());
    target = target.substr(0, target.find('#'));
    // The fragment is already cut off. A query straight after the authority gets its slash here:
    // "?q=1" becomes "/?q=1".
    u.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
    return u;
}

asio::awaitable<HttpProbeResult> probe_http(const asio::any_io_executor& blocking, const std::string& url,
                                            std::chrono::milliseconds limit) {
    const HttpProbeResult rejected{false, 0, 0, "network"};
    const auto accepted = accept_probe_url(url, allowed_probe_hosts());
    if (!accepted) co_return rejected;

    const auto start = Clock::now();
    const auto ms_since_start = [&start] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    std::uint16_t port = 0;
    const auto& p = accepted->port;
    // The whole text must be a number that fits 16 bits: "70000" overflows, and "80x" stops before
    // the end. Both answer "connect" without a connection attempt.
    if (auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port); ec != std::errc{} || end != p.data() + p.size())
        co_return HttpProbeResult{false, 0, ms_since_start(), "connect"};

    net::HttpClientOptions options;
    options.peer = accepted->host;
    options.keep_alive = false;
    options.resolver = blocking;
    options.headers = {{"User-Agent", "veyra/" + std::string(settings::kVersion)}, {"Accept", "*/*"}};
    // Named values, not temporaries: this compiler release may destroy a temporary that owns
    // something twice when it sits in a co_await expression.
    const auto ex = co_await asio::this_coro::executor;
    net::HttpOrigin origin{true, accepted->host, port, accepted->authority};
    auto client = net::HttpClient::create(ex, std::move(origin), std::move(options));
    // The TLS client could not be set up at all.
    if (!client) co_return rejected;
    const auto out = co_await client->get_head(accepted->target, limit);
    const auto ms = ms_since_start();
    // Any complete response leaves the error empty. A 404 therefore gives ok false with status
    // 404, which callers can tell apart from a failed connection with status 0.
    if (out.stage == net::HttpOutcome::Stage::complete)
        co_return HttpProbeResult{out.status >= 200 && out.status <= 299, out.status, ms, ""};
    // Tested before the connected flag, so running out of time reads "timeout" at whatever stage
    // it happened.
    if (out.timed_out) co_return HttpProbeResult{false, 0, ms, "timeout"};
    co_return HttpProbeResult{false, 0, ms, out.connected ? "network" : "connect"};
}

}  // namespace veyra::probes
