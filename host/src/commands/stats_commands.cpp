#include "commands/command_table.hpp"
#include "telemetry/sampling.hpp"

#include <boost/json/object.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_stats_commands(CommandTable& table) {
    table.add("get_stats", [](const Args&, const HostContext& ctx) -> CommandTask {
        return [state = ctx.state]() -> asio::awaitable<Reply> {
            auto s = co_await state->stats.get();
            // While a run is up the session time advances between traffic polls too.
            if (auto started = co_await state->started_at.get()) {
                s.session_seconds = telemetry::whole_seconds_since(started, telemetry::Clock::now());
            }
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
