// The only translation unit of the updater that sees Beast.
#include "update/download.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>

namespace veyra::update {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

struct Target {
    bool tls = false;
    std::string host, port, authority, path;
};

std::optional<Target> split_url(std::string_view url) {
    Target t;
    if (url.starts_with("https://")) t.tls = true, url.remove_prefix(8);
    else if (url.starts_with("http://")) url.remove_prefix(7);
    else return std::nullopt;
    auto slash = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    t.authority = std::string(authority);
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || (!port.empty() && port.find_first_not_of("0123456789") != std::string_view::npos))
        return std::nullopt;
    t.host = std::string(host);
    t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
    rest = rest.substr(0, rest.find('#'));
    t.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    return t;
}

std::string describe(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return "нет ответа вовремя";
    if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof)
        return "загрузка оборвалась";
    if (ec == http::error::body_limit) return "файл больше допустимого";
    if (ec == asio::error::connection_refused) return "соединение отклонено";
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return "имя не разрешается";
    return ec.message();
}

struct Exchange {
    const FetchLimits& limits;
    const FetchHandlers& handlers;
    std::chrono::steady_clock::time_point deadline;
    FetchResult result;
    std::string location;  // of a redirect

    std::chrono::milliseconds next_limit() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max(std::chrono::milliseconds(1), std::min(left, limits.idle));
    }

    template <class Stream, class Lowest>
    asio::awaitable<void> run(Stream& stream, Lowest& lowest, const Target& t) {
        http::request<http::empty_body> req{http::verb::get, t.path, 11};
        req.set(http::field::host, t.authority);
        req.set(http::field::user_agent, "veyra-updater");
        req.set(http::field::accept_encoding, "identity");
        lowest.expires_after(next_limit());
        auto [wec, wn] = co_await http::async_write(stream, req, tuple_awaitable);
        if (wec) co_return fail(wec);

        beast::flat_buffer buffer;
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(limits.max_bytes);
        lowest.expires_after(next_limit());
        auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
        if (hec) co_return fail(hec);
        result.status = parser.get().result_int();
        if (result.status >= 300 && result.status < 400) {
            location = std::string(parser.get()[http::field::location]);
            co_return;
        }
        if (result.status != 200) {
            result.error = "сервер ответил " + std::to_string(result.status);
            co_return;
        }
        if (auto len = parser.content_length(); len && *len > limits.max_bytes) {
            result.error = "файл больше допустимого";
            co_return;
        }
        std::optional<std::uint64_t> length;
        if (auto len = parser.content_length()) length = *len;
        if (handlers.on_start) handlers.on_start(length);
        std::array<std::uint8_t, 64 * 1024> chunk;
        while (!parser.is_done()) {
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            lowest.expires_after(next_limit());
            auto [rec, rn] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
            if (rec == http::error::need_buffer) rec = {};
            const std::size_t got = chunk.size() - parser.get().body().size;
            if (got > 0 && handlers.on_chunk && !handlers.on_chunk(std::span(chunk.data(), got))) {
                result.error = "загрузка прервана";
                co_return;
            }
            if (rec) co_return fail(rec);
        }
    }

    void fail(const beast::error_code& ec) { result.error = describe(ec); }
};

asio::awaitable<void> one_request(Exchange& ex, const Target& t) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, tuple_awaitable);
    if (rec) co_return ex.fail(rec);
    if (!t.tls) {
        beast::tcp_stream stream(executor);
        stream.expires_after(ex.next_limit());
        auto [cec, ep] = co_await stream.async_connect(endpoints, tuple_awaitable);
        if (cec) co_return ex.fail(cec);
        co_await ex.run(stream, stream, t);
        co_return;
    }
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(executor, ctx);
    if (!SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str()) ||
        !SSL_set1_host(stream.native_handle(), t.host.c_str())) {
        ex.result.error = "TLS не настроился";
        co_return;
    }
    auto& lowest = beast::get_lowest_layer(stream);
    lowest.expires_after(ex.next_limit());
    auto [cec, ep] = co_await lowest.async_connect(endpoints, tuple_awaitable);
    if (cec) co_return ex.fail(cec);
    lowest.expires_after(ex.next_limit());
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (hec) {
        ex.result.error = "TLS: " + hec.message();
        co_return;
    }
    co_await ex.run(stream, lowest, t);
}

}  // namespace

FetchResult fetch(std::string_view url, const FetchLimits& limits, const FetchHandlers& handlers) {
    Exchange ex{limits, handlers, std::chrono::steady_clock::now() + limits.total, {}, {}};
    std::string current(url);
    for (int hop = 0; hop <= 5; ++hop) {
        auto target = split_url(current);
        if (!target) return {0, "адрес не http(s): " + current};
        ex.result = {};
        ex.location.clear();
        asio::io_context io;
        asio::co_spawn(io, one_request(ex, *target), asio::detached);
        io.run();
        if (ex.location.empty()) {
            if (ex.result.status >= 300 && ex.result.status < 400 && ex.result.error.empty())
                ex.result.error = "перенаправление без адреса";
            return ex.result;
        }
        // A relative Location is resolved against the current origin.
        if (ex.location.front() == '/')
            current = std::string(target->tls ? "https://" : "http://") + target->authority + ex.location;
        else
            current = ex.location;
    }
    return {ex.result.status, "слишком много перенаправлений"};
}

}  // namespace veyra::update
