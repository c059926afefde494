#pragma once
// What reading a child's pipes and waiting for its end share on every system.
#include "platform/child_channels.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>

namespace veyra::platform {

// Some bytes of one pipe end, whatever the system's stream type; `ec` at the end of the
// stream (on Windows a broken pipe) or on a failure.
template <class Stream>
boost::asio::awaitable<std::size_t> read_pipe(Stream& pipe, std::span<char> into, boost::system::error_code& ec) {
    co_return co_await pipe.async_read_some(boost::asio::buffer(into.data(), into.size()),
                                            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

// Waiting for a child that left no handle to wait on: its end is polled.
boost::asio::awaitable<void> poll_until_ended(ChildChannels::Executor strand, std::uint32_t pid);

}  // namespace veyra::platform
