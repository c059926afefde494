#pragma once
// The system's name resolver, asked with host and service as two values (so a bare IPv6
// address is a host, not a host with a port). Blocks: for the blocking pool only.
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace veyra::platform {

// Why a lookup gave no addresses, in the words the probes report.
enum class ResolveFailure { none, dns, refused, timeout, network };

struct Resolution {
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the resolver's order
    ResolveFailure failure = ResolveFailure::none;
};

Resolution resolve_blocking(const std::string& host, const std::string& service);

}  // namespace veyra::platform
