/*
 * Registers the commands that test the network on the page's behalf. Arguments are read in the
 * decoder, so a bad one is refused before any probe starts, and the returned task owns its copies.
 * The task then awaits the probe and copies its result into a JSON object, or into a string or
 * null for a host lookup.
 */
#include "commands/command_table.hpp"
#include "probes/http_probe.hpp"
#include "probes/network_probes.hpp"
#include "telemetry/outbound_test.hpp"

#include <boost/json/object.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_probe_commands(DispatchTable& table, const HostContext& ctx) {
    table.add("probe_http", kPageAndHarness, [resolving = ctx.resolving](Args& a) -> AsyncTask {
        // The capture initialiser runs while decoding, so a missing url is reported before there
        // is a task.
        return [url = a.string("url"), resolving]() -> asio::awaitable<Reply> {
            const auto r = co_await probes::probe_http(resolving, url);
            // A probe that failed is still a successful reply. The page learns of it from the ok
            // and error fields, since Reply::failure would say that the command itself could not
            // answer.
            json::object o;
            o["ok"] = r.ok;
            o["status"] = r.status;
            o["ms"] = r.ms;
            o["error"] = r.error;
            co_return Reply::success(std::move(o));
        };
    });
    table.add("probe_tcp", kPageAndHarness, [resolving = ctx.resolving](Args& a) -> AsyncTask {
        auto host = a.string("host");
        // Read after host, so when both are wrong the error names host.
        auto port = a.port("port");
        return [host = std::move(host), port, resolving]() -> asio::awaitable<Reply> {
            const auto r = co_await probes::probe_tcp(resolving, host, port);
            json::object o;
            o["ok"] = r.ok;
            o["ms"] = r.ms;
            o["error"] = r.error;
            co_return Reply::success(std::move(o));
        };
    });
    // Whether the location the user chose, carried beside the one in use, answers again.
    table.add("test_outbound", kPageAndHarness, [ctx](Args& a) -> AsyncTask {
        auto tag = a.string("tag");
        if (!a.error() && !telemetry::testable_outbound(tag))
            a.fail("tag", "only the outbound the configuration carries for the location to come back to may be tested");
        return [tag = std::move(tag), ctx]() -> asio::awaitable<Reply> {
            const auto r = co_await telemetry::test_outbound(ctx, tag);
            json::object o;
            o["ok"] = r.ok;
            o["ms"] = r.ms;
            o["error"] = r.error;
            o["absent"] = r.absent;
            o["nextCheckMs"] = r.next_check.count();
            co_return Reply::success(std::move(o));
        };
    });
    table.add("resolve_host", kPageAndHarness, [resolving = ctx.resolving](Args& a) -> AsyncTask {
        return [host = a.string("host"), resolving]() -> asio::awaitable<Reply> {
            const auto r = co_await probes::resolve_host(resolving, host);
            // A lookup without a result answers null rather than an error text, so callers must
            // handle both null and a string.
            if (!r) co_return Reply::success(nullptr);
            co_return Reply::success(json::string(*r));
        };
    });
}

}  // namespace veyra
