#pragma once
// A bare HTTP/1.1 GET to the loopback controller: never through a proxy, bounded in time.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veyra {

// The status code of GET `target` on 127.0.0.1:`port` with the bearer secret, or nullopt
// when no response arrived within `limit`.
boost::asio::awaitable<std::optional<int>> controller_get_status(std::uint16_t port, std::string_view target,
                                                                 std::string secret,
                                                                 std::chrono::milliseconds limit);

// The status code of an HTTP/1.x status line, or nullopt.
std::optional<int> parse_status_line(std::string_view line);

// Whether something accepts TCP connections on 127.0.0.1:`port` (answers within `limit`).
boost::asio::awaitable<bool> loopback_port_taken(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace veyra
