#pragma once
// The host's one HTTP/1.1 client: plain HTTP or HTTPS (system trust store, host-name
// verification) to one origin, connections kept alive and reused when asked, every request
// bounded in time and every body in size. It never goes through a proxy: its peers are the
// core's controller on loopback and hosts whose direct reachability is the question. Safe
// to use from several coroutines at once (each request takes its own connection).
#include "util/padded_buffer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veyra::net {

struct HttpOutcome {
    enum class Stage { transport_failed, body_failed, complete };
    Stage stage = Stage::transport_failed;
    unsigned status = 0;      // known once a response head arrived
    bool connected = false;   // the connection (and the TLS handshake) succeeded
    bool timed_out = false;   // the failure was the time limit
    std::string description;  // empty on success
};

struct HttpOrigin {
    bool tls = false;
    std::string host;  // a name or an address literal; also the TLS server name
    std::uint16_t port = 80;
    // The Host field as the caller wrote it; host:port when empty.
    std::string authority;
};

struct HttpClientOptions {
    // Header fields sent with every request, after Host.
    std::vector<std::pair<std::string, std::string>> headers;
    // Names the peer in failure descriptions ("error connecting to <peer>: …").
    std::string peer = "the server";
    // Reuse connections; without it every request asks the server to close.
    bool keep_alive = true;
    // A body longer than this fails as a body failure.
    std::uint64_t max_body = 256ull * 1024 * 1024;
    // Where name resolution runs (a blocking pool); only needed when the host is a name.
    boost::asio::any_io_executor resolver;
};

// Receives a streamed body piece by piece: the piece, the bytes received so far and the
// announced length when there is one. Answering false stops the transfer (a body failure).
using ChunkSink =
    std::function<bool(std::string_view piece, std::uint64_t received, std::optional<std::uint64_t> total)>;

class HttpClient {
public:
    // `ex` must be an executor of a thread pool (the host's workers). Answers nullptr when
    // the client cannot be set up (another kind of executor, no TLS context).
    static std::shared_ptr<HttpClient> create(boost::asio::any_io_executor ex, HttpOrigin origin,
                                              HttpClientOptions options) noexcept;
    ~HttpClient();

    // GET `target`; the whole body replaces the contents of `body`.
    boost::asio::awaitable<HttpOutcome> get(std::string_view target, PaddedBuffer& body,
                                            std::chrono::milliseconds limit);
    // GET `target`, reading the response head only (status and header fields).
    boost::asio::awaitable<HttpOutcome> get_head(std::string_view target, std::chrono::milliseconds limit);
    // GET `target`, handing the body to `sink` in pieces as it arrives (downloads). The
    // limit covers the whole transfer.
    boost::asio::awaitable<HttpOutcome> get_streamed(std::string_view target, const ChunkSink& sink,
                                                     std::chrono::milliseconds limit);

    // Connections opened so far (for tests of connection reuse).
    std::size_t connections_opened() const;

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace veyra::net
