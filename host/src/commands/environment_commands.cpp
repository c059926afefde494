/*
 * Registers three commands without arguments that report on the host's surroundings. Their
 * decoders ignore Args and capture nothing. The probe is called inside the task, so it runs when
 * the command does and not at registration.
 */
#include "commands/command_table.hpp"
#include "probes/environment.hpp"

#include <boost/json/array.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_environment_commands(DispatchTable& table, const HostContext&) {
    table.add("proxy_env_vars", kPageAndHarness, [](Args&) -> AsyncTask {
        return []() -> asio::awaitable<Reply> {
            // With no names to report the answer is an empty array, not null.
            json::array out;
            for (auto& name : probes::proxy_env_vars()) out.emplace_back(json::string(name));
            co_return Reply::success(std::move(out));
        };
    });
    table.add("is_elevated", kPageAndHarness, [](Args&) -> AsyncTask {
        return []() -> asio::awaitable<Reply> { co_return Reply::success(probes::is_elevated()); };
    });
    table.add("geoip_available", kPageAndHarness, [](Args&) -> AsyncTask {
        return []() -> asio::awaitable<Reply> { co_return Reply::success(probes::geoip_available()); };
    });
}

}  // namespace veyra
