#include "commands/command_table.hpp"

#include <boost/json/array.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_journal_commands(CommandTable& table) {
    table.add("get_recent_errors", [](const Args&, const HostContext& ctx) -> CommandTask {
        return [state = ctx.state]() -> asio::awaitable<Reply> {
            auto entries = co_await state->recent_errors.get();
            json::array out;
            out.reserve(entries.size());
            for (auto& e : entries) out.emplace_back(json::string(e));
            co_return Reply::success(std::move(out));
        };
    });
    table.add("get_last_error", [](const Args&, const HostContext& ctx) -> CommandTask {
        return [state = ctx.state]() -> asio::awaitable<Reply> {
            auto last = co_await state->last_error.get();
            if (!last) co_return Reply::success(nullptr);
            co_return Reply::success(json::string(*last));
        };
    });
}

}  // namespace veyra
