#pragma once
#include "commands/host_context.hpp"

#include <boost/asio/awaitable.hpp>

namespace veyra {

// Stops the core this host started, if any. Never fails.
boost::asio::awaitable<void> stop_core(HostContext ctx);

}  // namespace veyra
