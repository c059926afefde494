#include "commands/command_table.hpp"
#include "core/supervisor.hpp"

namespace veyra {

namespace asio = boost::asio;

namespace {
template <class Run>
CommandDecoder no_args(Run run) {
    return [run](const Args&, const HostContext& ctx) -> CommandTask {
        return [run, ctx]() -> asio::awaitable<Reply> { co_return co_await run(ctx); };
    };
}
}  // namespace

void register_core_commands(CommandTable& table) {
    table.add("connect", [](const Args& a, const HostContext& ctx) -> CommandTask {
        auto config = a.string("configJson");
        auto reset = a.optional_bool("resetDiagnostics").value_or(true);
        return [ctx, config = std::move(config), reset]() -> asio::awaitable<Reply> {
            auto err = co_await start_core(ctx, config, reset);
            if (err) co_return Reply::failure(std::move(*err));
            co_return Reply::success(nullptr);
        };
    });
    table.add("disconnect", no_args([](HostContext ctx) -> asio::awaitable<Reply> {
                  co_await stop_core(ctx);
                  co_return Reply::success(nullptr);
              }));
    table.add("get_status", no_args([](HostContext ctx) -> asio::awaitable<Reply> {
                  co_return Reply::success(co_await core_connected(ctx) ? "connected" : "disconnected");
              }));
    table.add("core_alive", no_args([](HostContext ctx) -> asio::awaitable<Reply> {
                  co_return Reply::success(co_await core_alive(ctx));
              }));
    table.add("force_stop_core", no_args([](HostContext ctx) -> asio::awaitable<Reply> {
                  co_return Reply::success(co_await force_stop_core(ctx));
              }));
}

}  // namespace veyra
