#pragma once
// The TCP reachability probe and the public-IPv4 name lookup.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veyra::probes {

struct TcpProbeResult {
    bool ok = false;
    std::uint64_t ms = 0;
    std::string error;  // "", "timeout", "refused", "dns" or "network"
};

inline constexpr std::chrono::milliseconds kTcpProbeLimit{3000};
inline constexpr std::chrono::milliseconds kResolveHostLimit{4000};

// Connects to host:port (each resolved address in turn) and closes at once. Local targets
// are refused without any network activity; a name is refused when every address it
// resolves to is local, and its local addresses are never connected to.
// Arguments by reference: the caller keeps them alive until the answer.
boost::asio::awaitable<TcpProbeResult> probe_tcp(const boost::asio::any_io_executor& blocking, const std::string& host,
                                                 std::uint16_t port,
                                                 std::chrono::milliseconds limit = kTcpProbeLimit);

// A dotted IPv4 text is answered as given; otherwise the first IPv4 address of the name
// outside local space (private, unspecified, multicast), or nullopt (local names,
// failures, time-out, IPv6 only).
boost::asio::awaitable<std::optional<std::string>> resolve_host(const boost::asio::any_io_executor& blocking,
                                                                const std::string& host,
                                                                std::chrono::milliseconds limit = kResolveHostLimit);

}  // namespace veyra::probes
