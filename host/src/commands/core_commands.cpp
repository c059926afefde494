// Placeholder until the core supervisor lands: fresh-start answers, and a clear refusal
// for the commands that need the supervisor.
#include "commands/command_table.hpp"

namespace veyra {

namespace asio = boost::asio;

namespace {
CommandDecoder constant(boost::json::value v) {
    return [v](const Args&, const HostContext&) -> CommandTask {
        return [v]() -> asio::awaitable<Reply> { co_return Reply::success(v); };
    };
}
}  // namespace

void register_core_commands(CommandTable& table) {
    table.add("connect", [](const Args& a, const HostContext&) -> CommandTask {
        auto config = a.string("configJson");
        auto reset = a.optional_bool("resetDiagnostics").value_or(true);
        (void)config;
        (void)reset;
        return []() -> asio::awaitable<Reply> {
            co_return Reply::failure("connect is unavailable: the core supervisor is not part of this build yet");
        };
    });
    table.add("disconnect", constant(nullptr));
    table.add("get_status", constant("disconnected"));
    table.add("core_alive", constant(false));
    table.add("force_stop_core", constant(0));
}

}  // namespace veyra
