/*
 * Races a TCP connect against a timer, so the answer comes within about `limit` even when the
 * other side stays silent.
 */
#include "core/controller_port.hpp"
#include "util/sleep.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace veyra {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> loopback_port_taken(std::uint16_t port, std::chrono::milliseconds limit) {
    tcp::socket sock(co_await asio::this_coro::executor);
    auto connect = [&]() -> asio::awaitable<bool> {
        // A refused connect must come back as a value: `||` waits for a branch that ends without
        // an exception, so a thrown error would leave the timer to win and report the port taken.
        auto [ec] = co_await sock.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                                asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    };
    auto r = co_await (connect() || sleep_for(limit));
    // A connect that neither succeeds nor fails in time means a listener with a full queue.
    co_return r.index() == 0 ? std::get<0>(r) : true;
}

}  // namespace veyra
