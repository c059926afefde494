#include "commands/command_table.hpp"
#include "probes/http_probe.hpp"
#include "probes/network_probes.hpp"

#include <boost/json/object.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_probe_commands(DispatchTable& table, const HostContext& ctx) {
    table.add("probe_http", kPageAndHarness, [blocking = ctx.blocking](Args& a) -> AsyncTask {
        return [url = a.string("url"), blocking]() -> asio::awaitable<Reply> {
            const auto r = co_await probes::probe_http(blocking, url);
            json::object o;
            o["ok"] = r.ok;
            o["status"] = r.status;
            o["ms"] = r.ms;
            o["error"] = r.error;
            co_return Reply::success(std::move(o));
        };
    });
    table.add("probe_tcp", kPageAndHarness, [blocking = ctx.blocking](Args& a) -> AsyncTask {
        auto host = a.string("host");
        auto port = a.port("port");
        return [host = std::move(host), port, blocking]() -> asio::awaitable<Reply> {
            const auto r = co_await probes::probe_tcp(blocking, host, port);
            json::object o;
            o["ok"] = r.ok;
            o["ms"] = r.ms;
            o["error"] = r.error;
            co_return Reply::success(std::move(o));
        };
    });
    table.add("resolve_host", kPageAndHarness, [blocking = ctx.blocking](Args& a) -> AsyncTask {
        return [host = a.string("host"), blocking]() -> asio::awaitable<Reply> {
            const auto r = co_await probes::resolve_host(blocking, host);
            if (!r) co_return Reply::success(nullptr);
            co_return Reply::success(json::string(*r));
        };
    });
}

}  // namespace veyra
