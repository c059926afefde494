#pragma once
// The system resolver, called with host and service as two values (so a bare IPv6
// address is a host, not a host with a port), off the worker threads and time-limited.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veyra::probes {

struct Resolution {
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the resolver's order
    int gai_error = 0;                                      // getaddrinfo's code, 0 on success
    int sys_errno = 0;                                      // errno when gai_error is EAI_SYSTEM
};

// Blocks: for the blocking pool only.
Resolution resolve_blocking(const std::string& host, const std::string& service);

// nullopt when `limit` passed first.
// Arguments are taken by reference (callers keep them alive across the wait) so that no
// temporary crosses a suspension.
boost::asio::awaitable<std::optional<Resolution>> resolve_with_limit(const boost::asio::any_io_executor& blocking,
                                                                     const std::string& host,
                                                                     const std::string& service,
                                                                     std::chrono::steady_clock::duration limit);

}  // namespace veyra::probes
