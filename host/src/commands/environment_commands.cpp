#include "commands/command_table.hpp"
#include "probes/environment.hpp"

#include <boost/json/array.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_environment_commands(CommandTable& table) {
    table.add("proxy_env_vars", [](const Args&, const HostContext&) -> CommandTask {
        return []() -> asio::awaitable<Reply> {
            json::array out;
            for (auto& name : probes::proxy_env_vars()) out.emplace_back(json::string(name));
            co_return Reply::success(std::move(out));
        };
    });
    table.add("is_elevated", [](const Args&, const HostContext&) -> CommandTask {
        return []() -> asio::awaitable<Reply> { co_return Reply::success(probes::is_elevated()); };
    });
    table.add("geoip_available", [](const Args&, const HostContext&) -> CommandTask {
        return []() -> asio::awaitable<Reply> { co_return Reply::success(probes::geoip_available()); };
    });
}

}  // namespace veyra
