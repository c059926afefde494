// Placeholder until the probes land: arguments are decoded as the real commands decode
// them; running answers a clear refusal.
#include "commands/command_table.hpp"

namespace veyra {

namespace asio = boost::asio;

namespace {
CommandTask unavailable(std::string name) {
    return [name]() -> asio::awaitable<Reply> {
        co_return Reply::failure(name + " is unavailable: the network probes are not part of this build yet");
    };
}
}  // namespace

void register_probe_commands(CommandTable& table) {
    table.add("probe_http", [](const Args& a, const HostContext&) {
        (void)a.string("url");
        return unavailable("probe_http");
    });
    table.add("probe_tcp", [](const Args& a, const HostContext&) {
        (void)a.string("host");
        (void)a.port("port");
        return unavailable("probe_tcp");
    });
    table.add("resolve_host", [](const Args& a, const HostContext&) {
        (void)a.string("host");
        return unavailable("resolve_host");
    });
}

void register_environment_commands(CommandTable& table) {
    table.add("proxy_env_vars", [](const Args&, const HostContext&) { return unavailable("proxy_env_vars"); });
    table.add("is_elevated", [](const Args&, const HostContext&) { return unavailable("is_elevated"); });
    table.add("geoip_available", [](const Args&, const HostContext&) { return unavailable("geoip_available"); });
}

}  // namespace veyra
