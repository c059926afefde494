/*
 * Registers the command that answers the current traffic and tunnel figures. The task captures
 * only the shared state, asks telemetry for one set of figures and copies it field by field into
 * an object whose keys the page reads.
 */
#include "commands/command_table.hpp"
#include "telemetry/collector.hpp"
#include "telemetry/sampling.hpp"

#include <boost/json/object.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_stats_commands(DispatchTable& table, const HostContext& ctx) {
    table.add("get_stats", kPageAndHarness, [state = ctx.state](Args&) -> AsyncTask {
        return [state]() -> asio::awaitable<Reply> {
            // The clock is read when the task runs, so the figures belong to that call and not to
            // registration.
            const auto s = co_await telemetry::current_stats(*state, telemetry::Clock::now());
            json::object o;
            o["uploadBps"] = s.upload_bps;
            o["downloadBps"] = s.download_bps;
            o["sessionSeconds"] = s.session_seconds;
            o["pingMs"] = s.ping_ms;
            o["tunnelHealthy"] = s.tunnel_healthy;
            o["tunnelVerified"] = s.tunnel_verified;
            o["checkFailure"] = s.check_failure;
            co_return Reply::success(std::move(o));
        };
    });
}

}  // namespace veyra
