#include "core/controller_ping.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>

namespace veyra {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// For "HTTP/1.1 204 No Content" the space is at 8, the code is taken from 9 to 11, and position 12
// must be a space, a carriage return or the end. "HTTP/1.1 2045" fails that last test.
std::optional<int> parse_status_line(std::string_view line) {
    if (!line.starts_with("HTTP/1.")) return std::nullopt;
    auto sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) return std::nullopt;
    auto code = line.substr(sp + 1, 3);
    int v = 0;
    auto [p, ec] = std::from_chars(code.data(), code.data() + 3, v);
    // All three characters must be consumed, which refuses "20x"; the lower bound refuses "099"
    // and "-12".
    if (ec != std::errc{} || p != code.data() + 3 || v < 100) return std::nullopt;
    if (line.size() > sp + 4 && line[sp + 4] != ' ' && line[sp + 4] != '\r') return std::nullopt;
    return v;
}

namespace {

// The text is taken by value so that the buffer being written lives in this coroutine's frame
// until the write ends. The socket stays the caller's and must outlive the call.
asio::awaitable<std::optional<int>> request(tcp::socket& sock, std::uint16_t port, std::string text) {
    auto [cec] = co_await sock.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                             asio::as_tuple(asio::use_awaitable));
    if (cec) co_return std::nullopt;
    auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return std::nullopt;
    std::string head;
    // The read fails if no line end turns up within 8192 bytes. It may also fetch bytes past the
    // line, hence the cut to rn below, which keeps the line end.
    auto [rec, rn] = co_await asio::async_read_until(sock, asio::dynamic_buffer(head, 8192), "\r\n",
                                                     asio::as_tuple(asio::use_awaitable));
    if (rec) co_return std::nullopt;
    co_return parse_status_line(std::string_view(head).substr(0, rn));
}

// The tuple form keeps the timer's cancellation from throwing when the other side of a race
// finishes first.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<std::optional<int>> controller_get_status(std::uint16_t port, std::string_view target,
                                                          std::string secret, std::chrono::milliseconds limit) {
    tcp::socket sock(co_await asio::this_coro::executor);
    std::string text = "GET ";
    text.append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port));
    text.append("\r\nAuthorization: Bearer ").append(secret).append("\r\nConnection: close\r\n\r\n");
    // The first side to finish cancels the other. A refused connection returns nullopt as an
    // ordinary result, so it wins the race at once instead of waiting out the limit.
    auto r = co_await (request(sock, port, std::move(text)) || sleep_for(limit));
    if (r.index() == 0) co_return std::get<0>(r);
    co_return std::nullopt;
}

asio::awaitable<bool> loopback_port_taken(std::uint16_t port, std::chrono::milliseconds limit) {
    tcp::socket sock(co_await asio::this_coro::executor);
    // The lambda is kept in a local because its coroutine reaches sock and port through the
    // closure, which must live until the race is over.
    auto connect = [&]() -> asio::awaitable<bool> {
        auto [ec] = co_await sock.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                                asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    };
    auto r = co_await (connect() || sleep_for(limit));
    // A connect that neither succeeds nor fails in time means a listener with a full queue.
    co_return r.index() == 0 ? std::get<0>(r) : true;
}

}  // namespace veyra
