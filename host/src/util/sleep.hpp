#pragma once
// A pause inside a coroutine on its own executor; a cancelled timer ends it early.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace veyra {

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
    boost::system::error_code ignored;
    co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

}  // namespace veyra
