/*
 * Follows one core run from its output pipes to its end. Two readers and a waiter run as
 * coroutines on one strand and share a Watch. The readers cut bytes into lines and pass them to
 * the journal, except for the started line, which goes to the start report. The waiter gives the
 * readers a bounded time to drain the pipes, then reports the end to the start report and to
 * core_ended.
 */
#include "core/output_watch.hpp"

#include "core/journal.hpp"
#include "core/supervisor.hpp"
#include "platform/child_channels.hpp"
#include "util/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyra {

namespace asio = boost::asio;

// An unfinished line is carried over between calls: "ab" followed by "c\nd" yields "abc" and keeps
// "d". Once a line is overlong, its further bytes are skipped up to the line feed.
void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        auto piece = bytes.substr(0, nl);
        if (!overlong_) {
            // partial_ never grows beyond kMaxCoreLine, so this subtraction cannot wrap.
            auto room = kMaxCoreLine - partial_.size();
            if (piece.size() > room) {
                std::string joined = partial_;
                // One byte past the limit is taken along, so the boundary search has a byte to
                // look at right after the cut.
                joined.append(piece.substr(0, room + 1));
                partial_ = joined.substr(0, char_boundary_before(joined, kMaxCoreLine));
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
using Pipe = platform::ChildChannels::Pipe;

// The counter and the timer need no lock because the coroutines using them share the strand.
// Construction takes the child's pipes, so a child can be watched only once.
struct Watch {
    Watch(const HostContext& c, Strand s, const std::shared_ptr<CoreChild>& child, std::uint64_t g)
        : ctx(c), channels(s, child->take_stdout(), child->take_stderr(), child->dup_process(), child->pid()),
          readers_done(s), generation(g), start_report(child->start_report()) {}
    HostContext ctx;
    platform::ChildChannels channels;
    asio::steady_timer readers_done;
    int readers_left = 2;
    std::uint64_t generation;
    std::shared_ptr<StartReport> start_report;
};

asio::awaitable<void> read_lines(std::shared_ptr<Watch> w, Pipe pipe) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    char chunk[8192];
    for (;;) {
        boost::system::error_code ec;
        auto n = co_await w->channels.read_some(pipe, chunk, ec);
        // Bytes can arrive together with an error, so they are fed before `ec` is looked at;
        // otherwise the last output would be lost.
        if (n > 0) splitter.feed(std::string_view(chunk, n), lines);
        if (ec) {
            if (auto rest = splitter.finish()) lines.push_back(std::move(*rest));
        }
        std::vector<std::string> entries;
        // The started line is compared before trimming, so it has to match exactly. Lines that are
        // not UTF-8 get no entry.
        for (auto& l : lines) {
            // A report for the host, not an error of the core's: kept out of the journal.
            if (l == kCoreStartedLine) {
                w->start_report->started();
                continue;
            }
            if (auto entry = journal_entry_for(l)) entries.push_back(std::move(*entry));
        }
        lines.clear();
        // Awaited before the next read, which keeps the lines of one pipe in order.
        co_await append_core_lines(*w->ctx.state, std::move(entries));
        if (ec) break;
    }
    // The last reader cuts the waiter's pause short. If the waiter has not got there yet, it sees
    // a count of zero and skips the pause.
    if (--w->readers_left == 0) w->readers_done.cancel();
}

asio::awaitable<void> wait_for_end(std::shared_ptr<Watch> w) {
    co_await w->channels.wait_ended();
    // The last lines may still sit in the pipes; a grandchild holding them open must not
    // keep this task alive, so the wait is bounded.
    if (w->readers_left > 0) {
        w->readers_done.expires_after(std::chrono::milliseconds(500));
        // Cancellation is the normal way out here, so it arrives as a value instead of an
        // exception that would skip the steps below.
        co_await w->readers_done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    w->channels.close();
    // Only now: a start waiting on the report reads the core's last lines from the journal.
    w->start_report->ended();

    co_await core_ended(w->ctx, w->generation);
}

}  // namespace

// Returns at once; each coroutine holds its own reference to the Watch, which lives until the last
// one finishes.
void watch_core_output(const HostContext& ctx, const std::shared_ptr<CoreChild>& child, std::uint64_t generation) {
    auto strand = asio::make_strand(ctx.workers);
    auto w = std::make_shared<Watch>(ctx, strand, child, generation);
    asio::co_spawn(strand, read_lines(w, Pipe::out), asio::detached);
    asio::co_spawn(strand, read_lines(w, Pipe::err), asio::detached);
    asio::co_spawn(strand, wait_for_end(w), asio::detached);
}

}  // namespace veyra
