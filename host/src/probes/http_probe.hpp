#pragma once
// The HTTPS reachability probe, limited to the account backend's own hosts.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::probes {

struct HttpProbeResult {
    bool ok = false;
    unsigned status = 0;   // 0 when no response arrived
    std::uint64_t ms = 0;
    std::string error;     // "" when a response arrived, else "timeout", "connect" or "network"
};

// The parts of an https:// URL that the probe needs.
struct ProbeUrl {
    std::string host;       // as written, before any ':'
    std::string port;       // "443" when none is written
    std::string authority;  // for the Host header
    std::string target;     // path and query, "/" when empty
};

// The host of a base URL ("" when it has none).
std::string host_of_base_url(std::string_view url);

// The hosts the probe may contact: those of the two backend base URLs (and, in test builds,
// the comma-separated names in VEYRA_TEST_PROBE_HOSTS).
std::vector<std::string> allowed_probe_hosts();

// nullopt when the URL must not be contacted: not exactly "https://", user information in
// the authority, or a host outside `allowed` (compared ignoring ASCII case).
std::optional<ProbeUrl> accept_probe_url(std::string_view url, const std::vector<std::string>& allowed);

inline constexpr std::chrono::milliseconds kHttpProbeLimit{5000};

// Arguments by reference: the caller keeps them alive until the answer.
boost::asio::awaitable<HttpProbeResult> probe_http(const boost::asio::any_io_executor& blocking, const std::string& url,
                                                   std::chrono::milliseconds limit = kHttpProbeLimit);

}  // namespace veyra::probes
