#include "core/core_version.hpp"

#include "core/core_child.hpp"
#include "platform/child_channels.hpp"
#include "platform/process.hpp"
#include "util/utf8.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

namespace veyra {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Pipe = platform::ChildChannels::Pipe;

constexpr const char* kFailed = "failed to run sing-box version: ";
// A version line is short; output past this without a line break is not one.
constexpr std::size_t kMaxOutput = 4096;
constexpr auto kKilledEndLimit = 1s;

std::mutex cache_mutex;
std::optional<std::string> cached_line;

struct VersionRun {
    VersionRun(Strand s, std::shared_ptr<CoreChild> c)
        : child(std::move(c)),
          channels(s, child->take_stdout(), child->take_stderr(), child->dup_process(), child->pid()),
          limit(s) {}
    std::shared_ptr<CoreChild> child;
    platform::ChildChannels channels;
    asio::steady_timer limit;
    bool done = false;  // the output is read and the program has ended
    bool timed_out = false;
};

struct Output {
    std::string text;
    bool timed_out = false;
};

// A program that has not answered and ended within the limit is killed, and its pipes and
// end are no longer waited for.
asio::awaitable<void> enforce_limit(std::shared_ptr<VersionRun> run) {
    boost::system::error_code ec;
    co_await run->limit.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || run->done) co_return;
    run->timed_out = true;
    run->child->terminate();
    run->channels.close();
}

// The output up to and with its first line break (or all of it), once the program has ended.
asio::awaitable<Output> read_output(std::shared_ptr<VersionRun> run) {
    std::string out;
    char chunk[512];
    for (;;) {
        boost::system::error_code ec;
        const auto n = co_await run->channels.read_some(Pipe::out, chunk, ec);
        out.append(chunk, n);
        if (ec || out.find('\n') != std::string::npos || out.size() >= kMaxOutput) break;
    }
    if (!run->timed_out) co_await run->channels.wait_ended();
    run->done = true;
    run->limit.cancel();
    co_return Output{std::move(out), run->timed_out};
}

CoreVersion failure(std::string reason) { return CoreVersion{false, kFailed + std::move(reason)}; }

}  // namespace

asio::awaitable<CoreVersion> core_version(HostContext ctx, std::chrono::milliseconds limit) {
    {
        std::lock_guard lk(cache_mutex);
        if (cached_line) co_return CoreVersion{true, *cached_line};
    }
    auto program = CoreChild::locate();
    if (auto* err = std::get_if<std::string>(&program)) co_return failure(*err);
    platform::SpawnRequest req;
    req.program = std::get<std::filesystem::path>(program);
    req.args = {"version"};
    auto spawned = CoreChild::spawn(req);
    if (auto* err = std::get_if<std::string>(&spawned)) co_return failure(*err);

    auto strand = asio::make_strand(ctx.workers);
    auto run = std::make_shared<VersionRun>(strand, std::get<std::shared_ptr<CoreChild>>(spawned));
    run->limit.expires_after(limit);
    asio::co_spawn(strand, enforce_limit(run), asio::detached);
    const auto out = co_await asio::co_spawn(strand, read_output(run), asio::use_awaitable);
    if (out.timed_out) {
        // Killed: collected once it is gone, without holding up the answer.
        asio::post(ctx.blocking, [child = run->child] {
            child->wait_ended(kKilledEndLimit);
            platform::reap_child(child->pid());
        });
    }

    const auto line_end = out.text.find('\n');
    // A line still being written when the time ran out is no answer.
    if (out.timed_out && line_end == std::string::npos)
        co_return failure("no answer within " + std::to_string(limit.count()) + " ms");
    const std::string_view first(out.text.data(), std::min(line_end, out.text.size()));
    if (!is_valid_utf8(first)) co_return failure("its output is not UTF-8 text");
    const std::string line(trim_unicode_space(first));
    if (line.empty()) co_return failure("it printed nothing");
    {
        std::lock_guard lk(cache_mutex);
        cached_line = line;
    }
    co_return CoreVersion{true, line};
}

}  // namespace veyra
