#include "core/output_watch.hpp"

#include "core/journal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyra {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

namespace {

std::size_t utf8_cut(std::string_view s, std::size_t at) {
    std::size_t back = 0;
    while (at > 0 && back < 3 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at, ++back;
    return at;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        auto piece = bytes.substr(0, nl);
        if (!overlong_) {
            auto room = kMaxCoreLine - partial_.size();
            if (piece.size() > room) {
                std::string joined = partial_;
                joined.append(piece.substr(0, room + 1));
                partial_ = joined.substr(0, utf8_cut(joined, kMaxCoreLine));
                overlong_ = true;
            } else {
                partial_.append(piece);
            }
        }
        if (nl == std::string_view::npos) return;
        out.push_back(std::move(partial_));
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(nl + 1);
    }
}

std::optional<std::string> LineSplitter::finish() {
    if (partial_.empty() && !overlong_) return std::nullopt;
    overlong_ = false;
    return std::exchange(partial_, {});
}

namespace {

using Strand = asio::strand<asio::any_io_executor>;

// Pipes and the process descriptor are POSIX descriptors here; a port to another system
// swaps these three members for its own handle types.
struct Watch {
    Watch(const HostContext& c, Strand s, std::uint64_t g, std::uint32_t p)
        : ctx(c), strand(s), out(s), err(s), exit(s), readers_done(s), generation(g), pid(p) {}
    HostContext ctx;
    Strand strand;
    stream_descriptor out, err, exit;
    asio::steady_timer readers_done;
    int readers_left = 2;
    std::uint64_t generation;
    std::uint32_t pid;
};

asio::awaitable<void> read_lines(std::shared_ptr<Watch> w, stream_descriptor& d) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    char chunk[8192];
    for (;;) {
        auto [ec, n] = co_await d.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (n > 0) splitter.feed(std::string_view(chunk, n), lines);
        if (ec) {
            if (auto rest = splitter.finish()) lines.push_back(std::move(*rest));
        }
        for (auto& l : lines)
            if (auto entry = journal_entry_for(l)) co_await append_core_line(*w->ctx.state, std::move(*entry));
        lines.clear();
        if (ec) break;
    }
    if (--w->readers_left == 0) w->readers_done.cancel();
}

asio::awaitable<void> wait_for_end(std::shared_ptr<Watch> w) {
    if (w->exit.is_open()) {
        co_await w->exit.async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
        platform::reap_child(w->pid);
    } else {
        asio::steady_timer poll(w->strand);
        while (!platform::reap_child(w->pid)) {
            poll.expires_after(std::chrono::milliseconds(50));
            co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
    // The last lines may still sit in the pipes; a grandchild holding them open must not
    // keep this task alive, so the wait is bounded.
    if (w->readers_left > 0) {
        w->readers_done.expires_after(std::chrono::milliseconds(500));
        co_await w->readers_done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    boost::system::error_code ignored;
    w->out.close(ignored);
    w->err.close(ignored);
    w->exit.close(ignored);

    auto& state = *w->ctx.state;
    bool ours = false;
    {
        auto slot = co_await state.running.lock();
        if (*slot && (*slot)->generation == w->generation) {
            slot->reset();
            ours = true;
        }
    }
    if (ours) co_await state.started_at.set(std::nullopt);
}

}  // namespace

void watch_core_output(const HostContext& ctx, const std::shared_ptr<CoreChild>& child, std::uint64_t generation) {
    auto strand = asio::make_strand(ctx.workers);
    auto w = std::make_shared<Watch>(ctx, strand, generation, child->pid());
    boost::system::error_code ec;
    if (int fd = child->take_stdout(); fd >= 0) w->out.assign(fd, ec);
    if (int fd = child->take_stderr(); fd >= 0) w->err.assign(fd, ec);
    if (int fd = child->dup_pidfd(); fd >= 0) w->exit.assign(fd, ec);
    asio::co_spawn(strand, read_lines(w, w->out), asio::detached);
    asio::co_spawn(strand, read_lines(w, w->err), asio::detached);
    asio::co_spawn(strand, wait_for_end(w), asio::detached);
}

}  // namespace veyra
