/*
 * Waits for a child's end by trying to reap it, with a 50 ms timer wait between tries.
 */
#include "platform/common/child_io.hpp"

#include "platform/process.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace veyra::platform {

namespace asio = boost::asio;

asio::awaitable<void> poll_until_ended(ChildChannels::Executor strand, std::uint32_t pid) {
    boost::system::error_code ec;
    asio::steady_timer poll(strand);
    while (!reap_child(pid)) {
        poll.expires_after(std::chrono::milliseconds(50));
        // ec is never read: a wait cut short just brings the next try sooner.
        co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace veyra::platform
