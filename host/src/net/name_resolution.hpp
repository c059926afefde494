#pragma once
// The system resolver, off the worker threads and time-limited.
#include "platform/resolver.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace veyra::net {

using platform::Resolution;
using platform::ResolveFailure;

// nullopt when `limit` passed first.
// Arguments are taken by reference (callers keep them alive across the wait) so that no
// temporary crosses a suspension.
boost::asio::awaitable<std::optional<Resolution>> resolve_with_limit(const boost::asio::any_io_executor& blocking,
                                                                     const std::string& host,
                                                                     const std::string& service,
                                                                     std::chrono::steady_clock::duration limit);

}  // namespace veyra::net
