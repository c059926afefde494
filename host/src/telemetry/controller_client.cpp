// The only translation unit of the controller client that sees Beast.
#include "telemetry/controller_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace veyra::telemetry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

// A /connections document with a hundred thousand entries is about 52 MB; anything far
// beyond that is not a controller answer.
constexpr std::uint64_t kMaxBody = 256ull * 1024 * 1024;

// Response bodies go straight into the caller's reused buffer.
struct PaddedBufferBody {
    using value_type = PaddedBuffer*;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            ec = {};
            body_->clear();
            if (length && *length <= kMaxBody) body_->reserve(static_cast<std::size_t>(*length));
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
            return n;
        }
        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// Header fields of one response live in a block owned by the connection, so reading a
// response head allocates nothing; an unusually large head spills to the heap.
struct HeaderArena {
    static constexpr std::size_t kSize = 8192;
    alignas(std::max_align_t) char block[kSize];
    std::size_t used = 0;
};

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
        const std::size_t off = (arena->used + align - 1) & ~(align - 1);
        if (off + bytes <= HeaderArena::kSize) {
            arena->used = off + bytes;
            return reinterpret_cast<T*>(arena->block + off);
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t) noexcept {
        auto* c = reinterpret_cast<char*>(p);
        if (c >= arena->block && c < arena->block + HeaderArena::kSize) return;
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const ArenaAllocator<U>& o) const noexcept { return arena == o.arena; }
};

using ResponseParser = http::response_parser<PaddedBufferBody, ArenaAllocator<char>>;

// Each connection's operations and its timer run on a strand of their own over the host's
// worker pool. The stream is typed on that concrete executor: through the polymorphic
// executor every operation would put executor copies on the heap.
using PoolExecutor = asio::thread_pool::executor_type;
using ConnectionExecutor = asio::strand<PoolExecutor>;
using ConnectionStream = beast::basic_stream<asio::ip::tcp, ConnectionExecutor, beast::unlimited_rate_policy>;

// Beast reads no more at a time than the read buffer has room for; a small buffer would cut
// a large body into hundreds of tiny reads.
constexpr std::size_t kReadChunk = 64 * 1024;

struct Connection {
    explicit Connection(const PoolExecutor& ex) : stream(asio::make_strand(ex)) { buffer.reserve(kReadChunk); }
    ConnectionStream stream;
    beast::flat_buffer buffer;
    std::string request;
    HeaderArena arena;
};

constexpr asio::use_awaitable_t<ConnectionExecutor> kOnStrand;

bool is_stale_keep_alive(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

}  // namespace

struct ControllerClient::Impl {
    explicit Impl(PoolExecutor e) : ex(std::move(e)) {}
    PoolExecutor ex;
    std::string host_header;
    std::string authorization;
    asio::ip::tcp::endpoint endpoint;
    std::mutex idle_mutex;
    std::vector<std::unique_ptr<Connection>> idle;
    std::atomic<std::size_t> opened{0};

    std::unique_ptr<Connection> take_idle() {
        std::lock_guard lk(idle_mutex);
        if (idle.empty()) return nullptr;
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
    }
    void put_idle(std::unique_ptr<Connection> c) {
        std::lock_guard lk(idle_mutex);
        idle.push_back(std::move(c));
    }

    // One request on one connection, run on the connection's strand. `keep` tells whether
    // the connection may be reused.
    asio::awaitable<void, ConnectionExecutor> exchange(Connection& c, std::string_view target, PaddedBuffer& body,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       HttpOutcome& out, error_code& ec, bool& keep) {
        keep = false;
        auto fail = [&](HttpOutcome::Stage stage, std::string_view what) {
            out.stage = stage;
            out.timed_out = ec == beast::error::timeout || ec == asio::error::timed_out;
            out.description.assign(what).append(": ").append(ec.message());
        };
        if (!c.stream.socket().is_open()) {
            c.stream.expires_at(deadline);
            co_await c.stream.async_connect(endpoint, asio::redirect_error(kOnStrand, ec));
            if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error connecting to the controller");
            opened.fetch_add(1, std::memory_order_relaxed);
        }
        c.request.clear();
        c.request.append("GET ").append(target).append(" HTTP/1.1\r\nHost: ").append(host_header);
        c.request.append("\r\nAuthorization: ").append(authorization);
        c.request.append("\r\nAccept: application/json\r\n\r\n");
        c.stream.expires_at(deadline);
        co_await asio::async_write(c.stream, asio::buffer(c.request), asio::redirect_error(kOnStrand, ec));
        if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error sending request");

        c.arena.used = 0;
        ResponseParser parser(std::piecewise_construct, std::make_tuple(&body),
                              std::make_tuple(ArenaAllocator<char>(&c.arena)));
        parser.body_limit(kMaxBody);
        body.clear();
        c.stream.expires_at(deadline);
        co_await http::async_read_header(c.stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
        if (ec) co_return fail(HttpOutcome::Stage::transport_failed, "error reading response");
        out.status = parser.get().result_int();
        if (!parser.is_done()) {
            co_await http::async_read(c.stream, c.buffer, parser, asio::redirect_error(kOnStrand, ec));
            if (ec) co_return fail(HttpOutcome::Stage::body_failed, "error reading response body");
        }
        out.stage = HttpOutcome::Stage::complete;
        keep = parser.keep_alive();
    }
};

ControllerClient::ControllerClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControllerClient::~ControllerClient() = default;

std::shared_ptr<ControllerClient> ControllerClient::create(asio::any_io_executor ex, std::string_view secret,
                                                           std::uint16_t port) noexcept {
    try {
        const auto* pool = ex.target<PoolExecutor>();
        if (!pool) return nullptr;  // the client runs on the host's worker pool only
        auto impl = std::make_unique<Impl>(*pool);
        impl->host_header = "127.0.0.1:" + std::to_string(port);
        impl->authorization.assign("Bearer ").append(secret);
        impl->endpoint = {asio::ip::address_v4::loopback(), port};
        return std::shared_ptr<ControllerClient>(new ControllerClient(std::move(impl)));
    } catch (...) {
        return nullptr;
    }
}

asio::awaitable<HttpOutcome> ControllerClient::get(std::string_view target, PaddedBuffer& body,
                                                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HttpOutcome out;
    // A reused connection the server has meanwhile closed fails before any answer; one
    // retry on a fresh connection tells that apart from a real failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto conn = impl_->take_idle();
        const bool reused = conn != nullptr;
        if (!conn) conn = std::make_unique<Connection>(impl_->ex);
        out = HttpOutcome{};
        error_code ec;
        bool keep = false;
        // The stream's own handlers (its time limit among them) run on the connection's
        // strand; every call into the stream must come from there too.
        co_await asio::co_spawn(conn->stream.get_executor(),
                                impl_->exchange(*conn, target, body, deadline, out, ec, keep), asio::use_awaitable);
        if (out.stage == HttpOutcome::Stage::transport_failed && reused && is_stale_keep_alive(ec)) continue;
        if (keep) impl_->put_idle(std::move(conn));
        co_return out;
    }
    co_return out;
}

std::size_t ControllerClient::connections_opened() const { return impl_->opened.load(std::memory_order_relaxed); }

}  // namespace veyra::telemetry
