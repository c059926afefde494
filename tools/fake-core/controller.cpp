/*
 * Plays a core's HTTP controller for tests, answering version, traffic and delay requests with
 * scripted or generated values. start_controller opens the port and starts accept_loop, which runs
 * one serve coroutine per connection; serve parses a request, lets route pick the answer and then
 * sends, delays or withholds it. All connections share one Server, whose counters have no lock, so
 * the io_context must be run by a single thread. The stale-tunnel flag is atomic because it is set
 * from outside that thread.
 */
#include "controller.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>

namespace fake_core {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Set from a signal handler, or on Windows from the thread that waits for the request.
std::atomic<bool> tunnel_stale{false};

// Lives as long as a coroutine holds it. The counters belong to the server and not to a
// connection, so a client that reconnects goes on with the script where it stopped.
struct Server {
    std::string secret;
    Options options;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Place in the scripted totals. It stays at zero while no script is given.
    std::size_t totals_served = 0;
    std::size_t delays_served = 0;
    std::size_t outbound_delays_served = 0;
};

// hang and close_without_answer take precedence over status and body, which are then not sent.
struct Response {
    int status = 200;
    std::string body;
    bool hang = false;
    bool close_without_answer = false;
};

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char may
// hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Totals come from the script when there is one, and otherwise grow with the time since the start.
Response connections(Server& s) {
    const auto& o = s.options;
    std::uint64_t up = 0, down = 0;
    if (!o.totals.empty()) {
        // The last step repeats once the script has run out: three steps are served as 0, 1, 2, 2,
        // 2. The check for an empty script comes first because size() - 1 would wrap around.
        const auto& step = o.totals[std::min(s.totals_served, o.totals.size() - 1)];
        ++s.totals_served;
        switch (step.kind) {
            case TotalsStep::Close: return Response{0, {}, false, true};
            case TotalsStep::Hang: return Response{0, {}, true};
            case TotalsStep::Status500: return Response{500, R"({"message":"internal error"})"};
            // JSON cut short under status 200 and with a correct Content-Length, so the client
            // fails in parsing and not in the transfer.
            case TotalsStep::Garbage: return Response{200, "{\"connections\":[{\"id\":"};
            case TotalsStep::Counters: up = step.upload, down = step.download; break;
        }
    } else {
        // At a rate of 1000, two and a half seconds after the start give a total of 2500.
        auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
        up = static_cast<std::uint64_t>(secs * static_cast<double>(o.upload_rate));
        down = static_cast<std::uint64_t>(secs * static_cast<double>(o.download_rate));
    }
    return Response{200, connections_document(o.connections, up, down)};
}

// The step the delay file holds now, if it holds one.
std::optional<DelayStep> step_in_file(const std::string& path) {
    // Read anew for each request, so a test can change the answer while the process runs.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = text.find_first_not_of(" \t\r\n");
    // A blank file counts as no step. This has to come before the trimming, which needs a first
    // character to start from.
    if (first == std::string::npos) return std::nullopt;
    // For "\n 40 \n" the first kept character is at 2 and the last at 3, which leaves the two
    // characters "40".
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    return delay_step(text);
}

Response delay_answer(const DelayStep& step) {
    switch (step.kind) {
        case DelayStep::Timeout504: return Response{504, R"({"message":"Timeout"})"};
        case DelayStep::Failed503: return Response{503, R"({"message":"An error occurred in the delay test"})"};
        case DelayStep::Zero: return Response{200, R"({"delay":0})"};
        case DelayStep::Delay: break;
    }
    return Response{200, "{\"delay\":" + std::to_string(step.ms) + "}"};
}

// A stale tunnel overrides script and file and uses up no step. Otherwise the file wins over the
// script, and the script over the default of 25 ms.
Response delay(Server& s) {
    if (tunnel_stale) return Response{504, R"({"message":"Timeout"})"};
    const auto& d = s.options.delay;
    DelayStep step{DelayStep::Delay, 25};
    if (!d.empty()) step = d[std::min(s.delays_served, d.size() - 1)];
    // Counted even when the file then replaces the step, so the script moves on behind it.
    ++s.delays_served;
    if (!s.options.delay_file.empty())
        if (auto now = step_in_file(s.options.delay_file)) step = *now;
    return delay_answer(step);
}

// A test of another outbound the document carries, as the host asks for the location to come
// back to; the real core knows no outbound the document does not name.
Response outbound_delay(Server& s, const std::string& tag) {
    const auto& tags = s.options.outbound_tags;
    // Answered before the counter moves, so a request for an unknown tag does not use up a
    // scripted step.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) return Response{404, R"({"message":"Resource not found"})"};
    const auto& d = s.options.outbound_delay;
    DelayStep step{DelayStep::Delay, 25};
    if (!d.empty()) step = d[std::min(s.outbound_delays_served, d.size() - 1)];
    ++s.outbound_delays_served;
    return delay_answer(step);
}

// The secret is checked before method and path, so a client without it gets 401 whatever it asks
// for. An empty secret turns the check off.
Response route(Server& s, const std::string& method, const std::string& target, const std::string& auth) {
    if (!s.secret.empty() && auth != "Bearer " + s.secret) return Response{401, R"({"message":"Unauthorized"})"};
    if (method != "GET") return Response{405, R"({"message":"method not allowed"})"};
    // Without a "?" find gives npos and the whole target is kept.
    auto path = target.substr(0, target.find('?'));
    if (path == "/version") return Response{200, R"({"meta":true,"premium":true,"version":"sing-box 1.13.0"})"};
    if (path == "/connections") return connections(s);
    // Must stand before the general pattern below, which matches this path too and would use the
    // other script.
    if (path == "/proxies/vpn-out/delay") return delay(s);
    constexpr std::string_view kProxies = "/proxies/", kDelay = "/delay";
    // "Longer than both together" makes sure of a tag: "/proxies//delay" has exactly 15 characters
    // and falls through to 404, while "/proxies/de-1/delay" gives "de-1". The tag is compared as
    // it was sent, without percent-decoding.
    if (path.size() > kProxies.size() + kDelay.size() && path.starts_with(kProxies) && path.ends_with(kDelay))
        return outbound_delay(s, path.substr(kProxies.size(), path.size() - kProxies.size() - kDelay.size()));
    return Response{404, R"({"message":"Resource not found"})"};
}

// The file is opened and closed for each line, so the line is written before the client gets its
// answer. Status 0 marks a request left unanswered.
void log_request(const Server& s, const std::string& method, const std::string& target, int status) {
    if (s.options.request_log.empty()) return;
    std::ofstream out(s.options.request_log, std::ios::binary | std::ios::app);
    out << method << ' ' << target << ' ' << status << '\n';
}

asio::awaitable<void> sleep_ms(std::uint64_t ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    // as_tuple returns an error as a value, so a cancelled wait ends the sleep without throwing.
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Serves requests on one connection in turn until the client closes it, asks for closing, or sends
// something unreadable.
asio::awaitable<void> serve(tcp::socket sock, std::shared_ptr<Server> s) {
    std::string buf;
    for (;;) {
        // The buffer is capped at 64 KiB. A head that does not end within that gives an error and
        // drops the connection.
        auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf, 64 * 1024), "\r\n\r\n",
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // n reaches through the blank line, but the read may have brought in more. The rest stays
        // in buf as the start of the next request.
        std::string head = buf.substr(0, n);
        buf.erase(0, n);
        auto line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        // In "GET /version HTTP/1.1" the spaces are at 3 and 12, so the target is the eight
        // characters between them. With a single space both searches find the same one, and the
        // line is refused.
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) co_return;
        std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string auth;
        bool close = false;
        for (auto pos = line_end + 2; pos < head.size();) {
            auto end = head.find("\r\n", pos);
            if (end == std::string::npos || end == pos) break;
            auto h = head.substr(pos, end - pos);
            pos = end + 2;
            auto colon = h.find(':');
            if (colon == std::string::npos) continue;
            auto name = lower(h.substr(0, colon));
            auto value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            // The value keeps its case, unlike the header's name, because the secret is compared
            // exactly.
            if (name == "authorization") auth = value;
            if (name == "connection" && lower(value) == "close") close = true;
        }
        // Called in silent mode as well, so the counters and the log move on although nothing is
        // sent.
        auto r = route(*s, method, target, auth);
        bool unanswered = s->options.silent || r.hang || r.close_without_answer;
        log_request(*s, method, target, unanswered ? 0 : r.status);
        if (s->options.silent || r.hang) {
            // Holds the connection open without a word until the client gives up.
            char c;
            co_await sock.async_read_some(asio::buffer(&c, 1), asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        // The delay also comes before a close without an answer, so the client sees the connection
        // drop late.
        if (s->options.slow_ms) co_await sleep_ms(s->options.slow_ms);
        if (r.close_without_answer) co_return;
        // Content-Length tells the client where the body ends, which it needs when the connection
        // stays open for another request.
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
                          (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + r.body;
        auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
        if (wec || close) co_return;
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Server> s) {
    for (;;) {
        auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) continue;
        // A coroutine of its own for each connection, so one that hangs or is slow does not hold
        // up the others.
        asio::co_spawn(acceptor.get_executor(), serve(std::move(sock), s), asio::detached);
    }
}

}  // namespace

// Builds the document with count made-up connections, alike except for the numbers derived from
// their index, so a test can choose its size.
std::string connections_document(std::uint64_t count, std::uint64_t up, std::uint64_t down) {
    std::string out = "{\"connections\":[";
    out.reserve(count * 540 + 128);
    char entry[1024];
    for (std::uint64_t i = 0; i < count; ++i) {
        // An even share by whole division: 10 bytes over 3 connections are 3 each, while the total
        // below still says 10.
        auto part_up = count ? up / count : 0, part_down = count ? down / count : 0;
        int n = std::snprintf(
            entry, sizeof entry,
            "%s{\"chains\":[\"vpn-out\"],\"download\":%llu,\"id\":\"%08llx-7c1e-4d2a-9b3f-%012llx\","
            "\"metadata\":{\"destinationIP\":\"198.18.%llu.%llu\",\"destinationPort\":\"443\",\"dnsMode\":\"normal\","
            "\"host\":\"cdn-%llu.static-content.service.example.test\",\"network\":\"tcp\",\"processPath\":\"/usr/lib/x86_64-linux-gnu/app/bin/browser-helper\","
            "\"sourceIP\":\"172.19.0.1\",\"sourcePort\":\"%llu\",\"type\":\"tun/tun-in\",\"uid\":1000},"
            "\"rule\":\"rule_set=[geoip-ru] => route(direct)\",\"rulePayload\":\"\",\"start\":\"2026-12-15T10:00:00.000000000Z\","
            "\"upload\":%llu}",
            i ? "," : "", static_cast<unsigned long long>(part_down), static_cast<unsigned long long>(i),
            static_cast<unsigned long long>(i * 7919), static_cast<unsigned long long>((i / 250) % 256),
            static_cast<unsigned long long>(i % 250 + 1), static_cast<unsigned long long>(i),
            static_cast<unsigned long long>(40000 + i % 20000), static_cast<unsigned long long>(part_up));
        out.append(entry, static_cast<std::size_t>(n));
    }
    out += "],\"downloadTotal\":" + std::to_string(down) + ",\"memory\":41943040,\"uploadTotal\":" +
           std::to_string(up) + "}";
    return out;
}

// Nothing here clears the flag: from this call on delay() answers 504, while tests of other
// outbounds go on as before.
void make_tunnel_stale() { tunnel_stale = true; }

// Returns nullopt once the port is listening, or the reason it is not. Requests are answered when
// the caller runs io.
std::optional<std::string> start_controller(asio::io_context& io, const std::string& address,
                                            const std::string& secret, const Options& options) {
    // The last colon, since an IPv6 address has its own: "[::1]:9090" splits into "[::1]" and
    // "9090", and the brackets come off below.
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return "invalid controller address " + address;
    auto host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // An address such as ":9090" means all IPv4 interfaces.
    if (host.empty()) host = "0.0.0.0";
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return "invalid controller address " + address;
    auto port = static_cast<unsigned short>(std::stoul(address.substr(colon + 1)));
    tcp::acceptor acceptor(io);
    tcp::endpoint ep(ip, port);
    acceptor.open(ep.protocol(), ec);
    // Lets a restarted process take the port again while old connections still linger. From here
    // each step runs only if the ones before succeeded, so ec keeps the first failure.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return "listen tcp " + address + ": " + ec.message();
    auto s = std::make_shared<Server>();
    s->secret = secret;
    s->options = options;
    asio::co_spawn(io, accept_loop(std::move(acceptor), s), asio::detached);
    return std::nullopt;
}

}  // namespace fake_core
