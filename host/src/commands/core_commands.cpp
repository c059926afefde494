#include "commands/command_table.hpp"
#include "core/block.hpp"
#include "core/core_version.hpp"
#include "core/journal.hpp"
#include "core/supervisor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyra {

namespace asio = boost::asio;

namespace {
template <class Run>
AsyncDecoder no_args(const HostContext& ctx, Run run) {
    return [ctx, run](Args&) -> AsyncTask {
        return [ctx, run]() -> asio::awaitable<Reply> { co_return co_await run(ctx); };
    };
}
}  // namespace

void register_core_commands(DispatchTable& table, const HostContext& ctx) {
    table.add("connect", kPageAndHarness, [ctx](Args& a) -> AsyncTask {
        auto config = a.string("configJson");
        auto reset = a.optional_bool("resetDiagnostics").value_or(true);
        return [ctx, config = std::move(config), reset]() -> asio::awaitable<Reply> {
            auto err = co_await start_core(ctx, config, reset);
            if (err) co_return Reply::failure(std::move(*err));
            co_return Reply::success(nullptr);
        };
    });
    table.add("disconnect", kPageAndHarness, no_args(ctx, [](HostContext c) -> asio::awaitable<Reply> {
                  co_await stop_core(c);
                  co_return Reply::success(nullptr);
              }));
    // hold: the user asked for a tunnel that is not carrying traffic yet; lockdown: the
    // setting that keeps the block while disconnected too. Answers whether the block is up.
    table.add("set_block", kPageAndHarness, [ctx](Args& a) -> AsyncTask {
        BlockWish wish{a.optional_bool("hold").value_or(false), a.optional_bool("lockdown").value_or(false)};
        return [ctx, wish]() -> asio::awaitable<Reply> {
            // Spawning and waiting for the core program is blocking work.
            auto err = co_await asio::co_spawn(
                ctx.blocking, [wish]() -> asio::awaitable<std::optional<std::string>> { co_return apply_block(wish); },
                asio::use_awaitable);
            if (err) {
                // The front end goes on without a block rather than keep the tunnel from being
                // tried; the journal is where the diagnostics report finds why nothing was blocked.
                const bool up = wish.hold || wish.lockdown;
                co_await append_journal_entry(
                    *ctx.state, std::string(up ? "[veyra] не удалось заблокировать трафик мимо туннеля: "
                                               : "[veyra] не удалось снять блокировку трафика: ") +
                                    *err);
                co_return Reply::failure(std::move(*err));
            }
            co_return Reply::success(wish.hold || wish.lockdown);
        };
    });
    table.add("get_status", kPageAndHarness, no_args(ctx, [](HostContext c) -> asio::awaitable<Reply> {
                  co_return Reply::success(co_await core_connected(c) ? "connected" : "disconnected");
              }));
    table.add("core_alive", kPageAndHarness, no_args(ctx, [](HostContext c) -> asio::awaitable<Reply> {
                  co_return Reply::success(co_await core_alive(c));
              }));
    table.add("force_stop_core", kPageAndHarness, no_args(ctx, [](HostContext c) -> asio::awaitable<Reply> {
                  co_return Reply::success(co_await force_stop_core(c));
              }));
    table.add("get_core_version", kPageAndHarness, no_args(ctx, [](HostContext c) -> asio::awaitable<Reply> {
                  auto version = co_await core_version(c);
                  if (!version.ok) co_return Reply::failure(std::move(version.text));
                  co_return Reply::success(boost::json::string(version.text));
              }));
}

}  // namespace veyra
