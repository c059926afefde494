#include "commands/command_table.hpp"

#include <boost/json/object.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_stats_commands(CommandTable& table) {
    table.add("get_stats", [](const Args&, const HostContext& ctx) -> CommandTask {
        return [state = ctx.state]() -> asio::awaitable<Reply> {
            auto s = co_await state->stats.get();
            json::object o;
            o["uploadBps"] = s.upload_bps;
            o["downloadBps"] = s.download_bps;
            o["sessionSeconds"] = s.session_seconds;
            o["pingMs"] = s.ping_ms;
            o["tunnelHealthy"] = s.tunnel_healthy;
            co_return Reply::success(std::move(o));
        };
    });
}

}  // namespace veyra
