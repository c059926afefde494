// The only translation unit of the probes that sees Beast and OpenSSL.
#include "probes/http_probe.hpp"
#include "probes/name_resolution.hpp"
#include "veyra_settings.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>

namespace veyra::probes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using boost::system::error_code;

namespace {

// A timeout can come from Beast's own stream timer, from Asio's error value or as a plain
// ETIMEDOUT in the system category, so all three are compared.
bool is_timeout(const error_code& ec) {
    return ec == beast::error::timeout || ec == asio::error::timed_out ||
           (ec.category() == asio::error::get_system_category() && ec.value() == ETIMEDOUT);
}

// Through the TLS layer the stream's expiry shows up as a cancelled operation, so a failure
// at or after the deadline counts as the time limit whatever its code.
FetchOutcome failed(FetchFailure kind, const error_code& ec, std::chrono::steady_clock::time_point deadline) {
    // The caller's kind survives only while time is left: a handshake that breaks early is a
    // connect failure, the same break after the deadline a timeout.
    const bool timed_out = is_timeout(ec) || std::chrono::steady_clock::now() >= deadline;
    return FetchOutcome{timed_out ? FetchFailure::timeout : kind, 0};
}

}  // namespace

// Runs name resolution, connect, TLS handshake, request and response head in turn, all against one
// absolute deadline. Failures up to and including the handshake count as connect, later ones as
// network, unless time has run out.
asio::awaitable<FetchOutcome> https_fetch_head(const asio::any_io_executor& blocking, const ProbeUrl& url,
                                               std::chrono::steady_clock::time_point deadline) {
    // Setting the client up may throw; the caller answers that as a refusal to probe.
    ssl::context tls(ssl::context::tls_client);
    // Certificate chains are checked against the default trust locations. That alone does not tie
    // a certificate to this host; the verify callback set further down does.
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);

    const auto now = std::chrono::steady_clock::now();
    // Checked before the subtraction below, so the resolver is given a positive time span.
    if (now >= deadline) co_return FetchOutcome{FetchFailure::timeout, 0};
    auto resolution = co_await resolve_with_limit(blocking, url.host, url.port, deadline - now);
    if (!resolution) co_return FetchOutcome{FetchFailure::timeout, 0};
    // A resolver error and an empty answer are treated alike, since neither leaves an endpoint to
    // try.
    if (resolution->gai_error != 0 || resolution->endpoints.empty()) co_return FetchOutcome{FetchFailure::connect, 0};

    auto ex = co_await asio::this_coro::executor;
    beast::ssl_stream<beast::tcp_stream> stream(asio::make_strand(ex), tls);
    // The server name goes out in the first handshake message, so it has to be set before the
    // handshake, as does the verify callback.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) co_return FetchOutcome{};
    stream.set_verify_callback(ssl::host_name_verification(url.host));

    error_code ec;
    auto& tcp = beast::get_lowest_layer(stream);
    // The timer belongs to the TCP layer beneath TLS. Setting the same time point again before
    // each later step adds no time, because it is absolute.
    tcp.expires_at(deadline);
    co_await tcp.async_connect(resolution->endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(FetchFailure::connect, ec, deadline);
    tcp.expires_at(deadline);
    co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(FetchFailure::connect, ec, deadline);

    // The write buffer only refers to this string, so it must stay alive until async_write has
    // finished.
    std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.authority +
                          "\r\nUser-Agent: veyra/" + std::string(settings::kVersion) +
                          "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    tcp.expires_at(deadline);
    co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(FetchFailure::network, ec, deadline);

    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    tcp.expires_at(deadline);
    // Only the header is read; the body is left on the connection, which serves this single
    // request.
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(FetchFailure::network, ec, deadline);
    // Any status counts as success here, a 500 included; judging the number is left to the caller.
    co_return FetchOutcome{FetchFailure::none, parser.get().result_int()};
}

}  // namespace veyra::probes
