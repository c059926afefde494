// The only translation unit of the host that sees Beast's HTTP and TLS streams.
#include "net/http_client.hpp"

#include "net/name_resolution.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

namespace veyra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Response bodies go straight into the caller's reused buffer.
struct PaddedBufferBody {
    using value_type = PaddedBuffer*;

    // Beast's body reader: init runs once the head is parsed, put for each run of body bytes, and
    // finish at the end of the message.
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            ec = {};
            body_->clear();
            // The announced length is only a hint for reserving. One above 4 GiB (1 << 32), or
            // none at all as with a chunked body, leaves the growth to the appends in put.
            if (length && *length <= (std::uint64_t{1} << 32)) body_->reserve(static_cast<std::size_t>(*length));
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            ec = {};
            std::size_t n = 0;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                asio::const_buffer b(*it);
                body_->append(b.data(), b.size());
                n += b.size();
            }
            // The count tells the parser how much was consumed. The whole input is taken each
            // time, so nothing is offered again.
            return n;
        }
        void finish(error_code& ec) { ec = {}; }

    private:
        // Refers to the pointer held in the parser's message, so the reader must not outlive the
        // parser.
        value_type& body_;
    };
};

// Header fields of one response live in a block owned by the connection, so reading a
// response head allocates nothing; an unusually large head spills to the heap.
struct HeaderArena {
    static constexpr std::size_t kSize = 8192;
    alignas(std::max_align_t) char block[kSize];
    // Offset of the first free byte. It only grows while a response is read and goes back to 0
    // before the next parser is built.
    std::size_t used = 0;
};

// Bump allocator over a HeaderArena. Copies, rebound ones included, share the arena by pointer, so
// the arena must outlive each container that uses it.
template <class T>
struct ArenaAllocator {
    using value_type = T;
    HeaderArena* arena;

    explicit ArenaAllocator(HeaderArena* a) noexcept : arena(a) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& o) noexcept : arena(o.arena) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        constexpr std::size_t align = alignof(std::max_align_t);
        // Rounds the offset up to the strictest ordinary alignment. With an alignment of 16 and 20
        // bytes used, (20 + 15) & ~15 gives 32, and a request for 40 bytes then leaves used at 72.
        const std::size_t off = (arena->used + align - 1) & ~(align - 1);
        if (off + bytes <= HeaderArena::kSize) {
            arena->used = off + bytes;
            return reinterpret_cast<T*>(arena->block + off);
        }
        // The block has no room for this request. The offset stays where it is, so a later,
        // smaller request may still fit.
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t) noexcept {
        auto* c = reinterpret_cast<char*>(p);
        // The address tells where the memory came from. Memory inside the block is not given back
        // singly, as only the reset of the offset frees it; handing it to operator delete would
        // corrupt the heap.
        if (c >= arena->block && c < arena->block + HeaderArena::kSize) return;
        ::operator delete(p);
    }
    // Equal allocators may free each other's memory, which holds exactly when they share an arena.
    template <class U>
    bool operator==(const ArenaAllocator<U>& o) const noexcept { return arena == o.arena; }
};

template <class Body>
using ResponseParser = http::response_parser<Body, ArenaAllocator<char>>;

// Each connection's operations and its timer run on a strand of their own over the host's
// worker pool. The stream is typed on that concrete executor: through the polymorphic
// executor every operation would put executor copies on the heap.
using PoolExecutor = asio::thread_pool::executor_type;
using ConnectionExecutor = asio::strand<PoolExecutor>;
using TcpStream = beast::basic_stream<asio::ip::tcp, ConnectionExecutor, beast::unlimited_rate_policy>;
using TlsStream = beast::ssl_stream<TcpStream>;

// Beast reads no more at a time than the read buffer has room for; a small buffer would cut
// a large body into hundreds of tiny reads.
constexpr std::size_t kReadChunk = 64 * 1024;

// One TCP or TLS connection with the buffers it reuses from request to request. It serves one
// exchange at a time: whoever took it from the idle list owns it until it is put back or
// destroyed.
struct Connection {
    Connection(const PoolExecutor& ex, ssl::context* tls_context) {
        // Exactly one of the two streams is built, and it stays that way for the connection's
        // life. The rest of the code picks its path by testing tls.
        if (tls_context) tls.emplace(asio::make_strand(ex), *tls_context);
        else plain.emplace(asio::make_strand(ex));
        buffer.reserve(kReadChunk);
    }
    // Connecting and time limits belong to the TCP layer, so both kinds of connection go through
    // here for them.
    TcpStream& tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
    ConnectionExecutor executor() { return tcp().get_executor(); }

    std::optional<TcpStream> plain;
    std::optional<TlsStream> tls;
    // Set once the connect and, with TLS, the handshake have succeeded. A connection from the idle
    // list has it set and goes straight to the request.
    bool established = false;
    // Belongs to the connection and not to one response, because a read may bring in bytes past
    // what the parser has consumed so far.
    beast::flat_buffer buffer;
    // Kept here because the asynchronous write refers to these bytes until it completes; clearing
    // it keeps its capacity for the next request.
    std::string request;
    HeaderArena arena;
};

// Completion token for coroutines typed on the strand, matching the executor type of the streams.
constexpr asio::use_awaitable_t<ConnectionExecutor> kOnStrand;

enum class BodyMode { whole, head, streamed };

// What one request asks for. The target, body and sink are borrowed from the caller and must live
// until the request completes. The deadline is an absolute time, so name lookup, connecting, the
// transfer and a retry all share it.
struct Exchange {
    std::string_view target;
    BodyMode mode = BodyMode::whole;
    PaddedBuffer* body = nullptr;
    const ChunkSink* sink = nullptr;
    Clock::time_point deadline;
};

// The errors by which a kept connection shows that the server has closed it: the end of the stream
// where an answer should begin, or a reset or broken pipe. They justify a retry only on a reused
// connection that failed before its answer.
bool is_stale_keep_alive(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

}  // namespace

// Runs each request: takes an idle connection or resolves the host and makes a new one, carries
// the exchange out on that connection's strand, then keeps or drops the connection. Requests may
// overlap because each owns its connection; what they share and change is the idle list, under its
// mutex, and the atomic counter.
struct HttpClient::Impl {
    Impl(PoolExecutor e, HttpOrigin o, HttpClientOptions opts) : ex(std::move(e)), origin(std::move(o)), options(std::move(opts)) {}
    PoolExecutor ex;
    HttpOrigin origin;
    HttpClientOptions options;
    std::string request_head_tail;  // the header fields after the request line
    std::optional<ssl::context> tls_context;
    std::mutex idle_mutex;
    std::vector<std::unique_ptr<Connection>> idle;
    // Counts TCP connects that succeeded, including those whose TLS handshake then failed.
    std::atomic<std::size_t> opened{0};

    std::unique_ptr<Connection> take_idle() {
        std::lock_guard lk(idle_mutex);
        if (idle.empty()) return nullptr;
        // The connection put back last goes out first, so the one that has been idle for the
        // shortest time is reused. Moving it out of the list gives the caller sole use of it.
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
    }
    void put_idle(std::unique_ptr<Connection> c) {
        std::lock_guard lk(idle_mutex);
        idle.push_back(std::move(c));
    }

    // Where a fresh connection goes: the host itself when it is an address, else what the
    // resolver answers within the time left.
    asio::awaitable<std::vector<asio::ip::tcp::endpoint>> endpoints(Clock::time_point deadline, HttpOutcome& out) {
        error_code ec;
        const auto address = asio::ip::make_address(origin.host, ec);
        if (!ec) co_return std::vector<asio::ip::tcp::endpoint>{{address, origin.port}};
        const auto now = Clock::now();
        if (now >= deadline || !options.resolver) {
            // A missing resolver takes the same exit as a passed deadline, but is not reported as
            // a timeout.
            out.timed_out = now >= deadline;
            out.description = "error resolving " + origin.host;
            co_return std::vector<asio::ip::tcp::endpoint>{};
        }
        const std::string service = std::to_string(origin.port);
        auto r = co_await resolve_with_limit(options.resolver, origin.host, service, deadline - now);
        if (!r || r->failure != ResolveFailure::none || r->endpoints.empty()) {
            // No result at all means that the time ran out. A lookup that answered with a failure
            // or with no endpoints is an ordinary error.
            out.timed_out = !r;
            out.description = "error resolving " + origin.host;
            co_return std::vector<asio::ip::tcp::endpoint>{};
        }
        co_return std::move(r->endpoints);
    }

    // Sends the request and reads the answer over an established stream, plain or TLS. The keep
    // flag turns true only after a body was read to its end, so each early return leaves a
    // connection that will not be reused.
    template <class Stream>
    asio::awaitable<void, ConnectionExecutor> exchange_on(Stream& stream, Connection& c, const Exchange& x,
                                                          HttpOutcome& out, error_code& ec, bool& keep) {
        keep = false;
        auto fail = [&](HttpOutcome::Stage stage, std::string_view what) {
            out.stage = stage;
            // Through the TLS layer the stream's expiry shows up as a cancelled operation, so
            // a failure at or after the deadline counts as the time limit whatever its code.
            out.timed_out = ec == beast::error::timeout || ec == asio::error::timed_out || Clock::now() >= x.deadline;
            out.description.assign(what).append(": ").append(ec.message());
        };
        c.request.clear();
        c.request.append("GET ").append(x.target).append(" HTTP/1.1\r\n").append(request_head_tail);
        // The deadline is absolute, so setting it again before later steps gives them no extra
        // time.
        c.tcp().expires_at(x.deadline);
        co_await asio::async_write(stream, asio::buffer(c.request), asio::redirect_error(kOnStrand, ec));
        if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error sending request");

        // Reclaims the header memory of the previous response. This is sound only because that
        // response's parser lived in an earlier call and is gone; it must come before the new
        // parser allocates.
        c.arena.used = 0;
        if (x.mode == BodyMode::whole) {
            ResponseParser<PaddedBufferBody> parser(std::piecewise_construct, std::make_tuple(x.body),
                                                    std::make_tuple(ArenaAllocator<char>(&c.arena)));
            parser.body_limit(options.max_body);
            // A failure while the head is read then leaves the caller an empty buffer and not the
            // contents of an earlier answer.
            x.body->clear();
            c.tcp().expires_at(x.deadline);
            co_await http::async_read_header(stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
            // The head has been parsed when its announced length breaks the limit, so the status
            // is known and reported. The failure counts as one of the body, which also keeps it
            // from being retried.
            if (ec == http::error::body_limit) out.status = parser.get().result_int();
            if (ec == http::error::body_limit) co_return fail(HttpOutcome::Stage::body_failed, "error reading response body");
            if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error reading response");
            out.status = parser.get().result_int();
            // A response without a body, such as a 204, is already complete after its head.
            if (!parser.is_done()) {
                co_await http::async_read(stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
                if (ec) co_return fail(HttpOutcome::Stage::body_failed, "error reading response body");
            }
            out.stage = HttpOutcome::Stage::complete;
            // False when the server asked to close, and also when the body had no announced end
            // and ran until the connection closed.
            keep = parser.keep_alive();
            co_return;
        }
        if (x.mode == BodyMode::head) {
            ResponseParser<http::empty_body> parser(std::piecewise_construct, std::make_tuple(),
                                                    std::make_tuple(ArenaAllocator<char>(&c.arena)));
            c.tcp().expires_at(x.deadline);
            co_await http::async_read_header(stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
            if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error reading response");
            out.status = parser.get().result_int();
            out.stage = HttpOutcome::Stage::complete;
            co_return;  // the unread body makes the connection unusable for another request
        }
        // With buffer_body the parser stores nothing itself and writes into whatever memory the
        // loop below hands it, so a large transfer needs just one piece of memory at a time.
        ResponseParser<http::buffer_body> parser(std::piecewise_construct, std::make_tuple(),
                                                 std::make_tuple(ArenaAllocator<char>(&c.arena)));
        parser.body_limit(options.max_body);
        c.tcp().expires_at(x.deadline);
        co_await http::async_read_header(stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
        // An announced length over the limit fails as soon as the head is read.
        if (ec == http::error::body_limit) out.status = parser.get().result_int();
        if (ec == http::error::body_limit) co_return fail(HttpOutcome::Stage::body_failed, "error reading response body");
        if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error reading response");
        out.status = parser.get().result_int();
        // Stays empty when the server announces no length, as with a chunked body, and the sink
        // then gets no total.
        std::optional<std::uint64_t> total;
        if (auto length = parser.content_length()) total = *length;
        std::vector<char> piece(kReadChunk);
        std::uint64_t received = 0;
        while (!parser.is_done()) {
            // Both fields are set anew on each pass, because the parser advances data and lowers
            // size as it fills the piece.
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            co_await http::async_read(stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
            // This code says that the piece is full, not that reading failed. The next pass offers
            // the piece again once the sink has taken its contents.
            if (ec == http::error::need_buffer) ec = {};
            if (ec) co_return fail(HttpOutcome::Stage::body_failed, "error reading response body");
            // What remains in size is the unused room: with a piece of 65536 bytes and 1536 left
            // over, n is 64000.
            const std::size_t n = piece.size() - parser.get().body().size;
            received += n;
            // A pass may deliver no body bytes, and the sink is not called then. The view it gets
            // is valid only during the call, since the next pass overwrites the piece. When the
            // sink answers false, the exchange ends with keep still false, so the half-read
            // connection is dropped.
            if (n > 0 && !(*x.sink)(std::string_view(piece.data(), n), received, total)) {
                out.stage = HttpOutcome::Stage::body_failed;
                out.description = "the transfer was stopped";
                co_return;
            }
        }
        out.stage = HttpOutcome::Stage::complete;
        keep = parser.keep_alive();
    }

    // One request on one connection, run on the connection's strand.
    asio::awaitable<void, ConnectionExecutor> exchange(Connection& c, const std::vector<asio::ip::tcp::endpoint>& to,
                                                       const Exchange& x, HttpOutcome& out, error_code& ec, bool& keep) {
        keep = false;
        // A fresh connection is set up here first; a reused one skips this, which is why its
        // endpoint list may be empty.
        if (!c.established) {
            auto fail = [&](std::string_view what) {
                out.stage = HttpOutcome::Stage::transport_failed;
                out.timed_out = ec == beast::error::timeout || ec == asio::error::timed_out || Clock::now() >= x.deadline;
                out.description.assign(what).append(" ").append(options.peer).append(": ").append(ec.message());
            };
            c.tcp().expires_at(x.deadline);
            // Tries the endpoints in order until one accepts. The one deadline covers all of the
            // tries.
            co_await c.tcp().async_connect(to, asio::redirect_error(kOnStrand, ec));
            if (ec) co_return fail("error connecting to");
            // Relaxed order is enough for a plain count that publishes no other data.
            opened.fetch_add(1, std::memory_order_relaxed);
            if (c.tls) {
                // Names the host in the handshake, so that a server with several certificates can
                // choose, and must therefore come before it. OpenSSL reports failure by its return
                // value only, so an error code is set by hand for the message.
                if (!SSL_set_tlsext_host_name(c.tls->native_handle(), origin.host.c_str())) {
                    ec = asio::error::invalid_argument;
                    co_return fail("error naming");
                }
                // Verifying the peer proves only that the certificate's chain is trusted. This
                // callback also requires the certificate to be issued for this host; without it a
                // valid certificate of another host would pass.
                c.tls->set_verify_callback(ssl::host_name_verification(origin.host));
                c.tcp().expires_at(x.deadline);
                co_await c.tls->async_handshake(ssl::stream_base::client, asio::redirect_error(kOnStrand, ec));
                if (ec) co_return fail("error securing the connection to");
            }
            c.established = true;
        }
        // Stays true when the exchange itself then fails, which tells that case apart from a
        // failure to connect.
        out.connected = true;
        if (c.tls) co_await exchange_on(*c.tls, c, x, out, ec, keep);
        else co_await exchange_on(*c.plain, c, x, out, ec, keep);
    }

    asio::awaitable<HttpOutcome> request(const Exchange& x) {
        HttpOutcome out;
        // A reused connection the server has meanwhile closed fails before any answer; one
        // retry on a fresh connection tells that apart from a real failure.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Without keep-alive the idle list is neither read nor filled, and each request opens
            // its own connection.
            auto conn = options.keep_alive ? take_idle() : nullptr;
            const bool reused = conn != nullptr;
            // Clears what a failed first attempt has written, so that its error does not show up
            // in the second one's outcome.
            out = HttpOutcome{};
            std::vector<asio::ip::tcp::endpoint> to;
            if (!conn) {
                auto resolved = co_await endpoints(x.deadline, out);
                if (resolved.empty()) co_return out;
                to = std::move(resolved);
                conn = std::make_unique<Connection>(ex, tls_context ? &*tls_context : nullptr);
            }
            // The exchange works on these locals and on the connection by reference. Awaiting it
            // keeps this frame, and so all of them, alive until it has finished.
            error_code ec;
            bool keep = false;
            // The stream's own handlers (its time limit among them) run on the connection's
            // strand; every call into the stream must come from there too.
            co_await asio::co_spawn(conn->executor(), exchange(*conn, to, x, out, ec, keep),
                                    asio::use_awaitable);
            // Continuing destroys the dead connection. A timeout or a failure in the body is
            // returned as it is: after part of a body has reached the sink, a second attempt would
            // deliver it twice.
            if (out.stage == HttpOutcome::Stage::transport_failed && reused && is_stale_keep_alive(ec)) continue;
            // A connection that is not put back is closed when conn goes out of scope.
            if (keep && options.keep_alive) put_idle(std::move(conn));
            co_return out;
        }
        co_return out;
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::create(asio::any_io_executor ex, HttpOrigin origin,
                                               HttpClientOptions options) noexcept {
    // A throw while the client is built, from an allocation or the TLS set-up, ends in a null
    // result, so the caller must test the pointer.
    try {
        const auto* pool = ex.target<PoolExecutor>();
        if (!pool) return nullptr;  // the client runs on the host's worker pool only
        auto impl = std::make_unique<Impl>(*pool, std::move(origin), std::move(options));
        // The header fields are the same for each request, so they are built once here;
        // exchange_on puts only the request line before them.
        auto& tail = impl->request_head_tail;
        tail.append("Host: ");
        // A given authority goes out as it stands, with no port added.
        if (!impl->origin.authority.empty()) {
            tail.append(impl->origin.authority);
        } else {
            // Only an IPv6 address has a colon in the host, and it needs brackets to keep its
            // colons apart from the port: host ::1 and port 9090 give "Host: [::1]:9090".
            const bool literal_v6 = impl->origin.host.find(':') != std::string::npos;
            tail.append(literal_v6 ? "[" + impl->origin.host + "]" : impl->origin.host);
            tail.append(":").append(std::to_string(impl->origin.port));
        }
        tail.append("\r\n");
        for (const auto& [name, value] : impl->options.headers) tail.append(name).append(": ").append(value).append("\r\n");
        // HTTP/1.1 keeps connections open by default, so the wish to close has to be said.
        if (!impl->options.keep_alive) tail.append("Connection: close\r\n");
        // The empty line ends the request head; without it the server would go on waiting for more
        // fields.
        tail.append("\r\n");
        if (impl->origin.tls) {
            impl->tls_context.emplace(ssl::context::tls_client);
            // Certificates are checked against OpenSSL's default trust locations.
            impl->tls_context->set_default_verify_paths();
            impl->tls_context->set_verify_mode(ssl::verify_peer);
        }
        return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
    } catch (...) {
        return nullptr;
    }
}

asio::awaitable<HttpOutcome> HttpClient::get(std::string_view target, PaddedBuffer& body,
                                             std::chrono::milliseconds limit) {
    // An awaitable starts only when it is awaited, so the limit counts from then and not from the
    // call. The target's text and the body must stay alive until the result is there.
    Exchange x{target, BodyMode::whole, &body, nullptr, Clock::now() + limit};
    co_return co_await impl_->request(x);
}

asio::awaitable<HttpOutcome> HttpClient::get_head(std::string_view target, std::chrono::milliseconds limit) {
    Exchange x{target, BodyMode::head, nullptr, nullptr, Clock::now() + limit};
    co_return co_await impl_->request(x);
}

asio::awaitable<HttpOutcome> HttpClient::get_streamed(std::string_view target, const ChunkSink& sink,
                                                      std::chrono::milliseconds limit) {
    // The sink is called on the connection's strand, so on a thread of the worker pool and not on
    // the caller's executor. The time it takes counts against the limit.
    Exchange x{target, BodyMode::streamed, nullptr, &sink, Clock::now() + limit};
    co_return co_await impl_->request(x);
}

std::size_t HttpClient::connections_opened() const { return impl_->opened.load(std::memory_order_relaxed); }

}  // namespace veyra::net
