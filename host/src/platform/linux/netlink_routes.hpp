#pragma once
// The kernel's route notifications (rtnetlink): a socket subscribed to link, route and
// address changes, the dumps that fill a tracker at start, and the decoding of messages.
#include "platform/common/route_tracker.hpp"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace veyra::platform::routes {

// Decodes the link, route and address messages in one buffer read from a route socket;
// anything else is skipped.
std::vector<Message> decode(const char* data, std::size_t size);

// A non-blocking socket subscribed to link, IPv4/IPv6 route and address changes, or the
// reason it could not be had.
std::variant<int, std::string> open_notification_socket();

// A tracker filled from dumps of the links, routes and addresses as they are now.
std::variant<RouteTracker, std::string> load_current();

}  // namespace veyra::platform::routes
