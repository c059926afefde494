#pragma once
// Whether the controller's loopback port is taken, bounded in time.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace veyra {

// Whether something accepts TCP connections on 127.0.0.1:`port` (answers within `limit`).
boost::asio::awaitable<bool> loopback_port_taken(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace veyra
