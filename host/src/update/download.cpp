/*
 * Runs one HTTP GET and blocks the calling thread until it ends. fetch splits the URL into an
 * origin and a path, runs the client's coroutine on a one-thread pool of its own and waits on a
 * future. Pieces of the body reach the caller's handlers through the sink as they arrive. The
 * outcome is then reduced to a status and one error text, empty on success.
 */
#include "update/download.hpp"

#include "net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <charconv>

namespace veyra::update {

namespace asio = boost::asio;

namespace {

struct Target {
    net::HttpOrigin origin;
    std::string path;
};

std::optional<Target> split_url(std::string_view url) {
    Target t;
    if (url.starts_with("https://")) t.origin.tls = true, url.remove_prefix(8);
    else if (url.starts_with("http://")) url.remove_prefix(7);
    else return std::nullopt;
    auto slash = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    // An IPv6 literal holds colons of its own, so the port is looked for only after the closing
    // bracket. host loses the brackets, authority keeps them.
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
    if (host.empty()) return std::nullopt;
    t.origin.port = t.origin.tls ? 443 : 80;
    // An empty port, as in "host:", keeps the scheme's default; 0 or trailing characters, as in
    // "80x", are refused.
    if (!port.empty()) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), t.origin.port);
        if (ec != std::errc{} || end != port.data() + port.size() || t.origin.port == 0) return std::nullopt;
    }
    t.origin.host = std::string(host);
    t.origin.authority = std::string(authority);
    rest = rest.substr(0, rest.find('#'));
    // A query straight after the host still needs a path: "?a=1" becomes "/?a=1".
    t.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    return t;
}

}  // namespace

FetchResult fetch(std::string_view url, const FetchLimits& limits, const FetchHandlers& handlers) {
    auto target = split_url(url);
    if (!target) return {0, "адрес не http(s): " + std::string(url)};
    asio::thread_pool pool(1);
    net::HttpClientOptions options;
    options.headers = {{"User-Agent", "veyra-updater"}, {"Accept-Encoding", "identity"}};
    options.peer = "the update server";
    options.keep_alive = false;
    options.max_body = limits.max_bytes;
    options.resolver = pool.get_executor();
    auto client = net::HttpClient::create(pool.get_executor(), target->origin, options);
    if (!client) return {0, "HTTP-клиент не запустился"};

    bool started = false;
    bool stopped = false;
    // Captures both flags by reference; get() below waits for the coroutine to end, so they can be
    // read afterwards.
    net::ChunkSink sink = [&](std::string_view piece, std::uint64_t, std::optional<std::uint64_t> total) {
        if (!started) {
            started = true;
            if (handlers.on_start) handlers.on_start(total);
        }
        if (!handlers.on_chunk) return true;
        stopped = !handlers.on_chunk(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        return !stopped;
    };
    net::HttpOutcome out;
    try {
        out = asio::co_spawn(pool, client->get_streamed(target->path, sink, limits.total), asio::use_future).get();
    } catch (const std::exception& e) {
        return {0, e.what()};
    }
    // The client runs on the pool's executor, so it is released before the pool is joined and
    // destroyed.
    client.reset();
    pool.join();

    // The status is kept on failure too: a 200 whose body broke off has a non-empty error, so
    // success is judged by error.
    FetchResult r{out.status, {}};
    if (out.stage == net::HttpOutcome::Stage::complete) {
        if (out.status != 200) r.error = "сервер ответил " + std::to_string(out.status);
    } else if (stopped) {
        // Tested before the time limit and the stage, so that a stop asked for by on_chunk is
        // named as such.
        r.error = "загрузка прервана";
    } else if (out.timed_out) {
        r.error = "нет ответа вовремя";
    } else if (out.stage == net::HttpOutcome::Stage::body_failed) {
        r.error = out.status != 0 && out.status != 200 ? "сервер ответил " + std::to_string(out.status)
                                                       : "загрузка оборвалась";
    } else {
        r.error = "нет связи с сервером (" + out.description + ")";
    }
    return r;
}

}  // namespace veyra::update
