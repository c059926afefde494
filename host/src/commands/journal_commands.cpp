/*
 * Registers two commands that read error texts from the shared state. Both capture the state
 * pointer by value, so a running task holds its own reference to it. Neither changes what it
 * reads.
 */
#include "commands/command_table.hpp"

#include <boost/json/array.hpp>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void register_journal_commands(DispatchTable& table, const HostContext& ctx) {
    table.add("get_recent_errors", kPageAndHarness, [state = ctx.state](Args&) -> AsyncTask {
        return [state]() -> asio::awaitable<Reply> {
            auto entries = co_await state->recent_errors.get();
            json::array out;
            out.reserve(entries.size());
            for (auto& e : entries) out.emplace_back(json::string(e));
            co_return Reply::success(std::move(out));
        };
    });
    table.add("get_last_error", kPageAndHarness, [state = ctx.state](Args&) -> AsyncTask {
        return [state]() -> asio::awaitable<Reply> {
            // The text is copied out within the inner scope, so the lock is released before the
            // reply is built.
            std::optional<std::string> last;
            {
                auto run = co_await state->run.lock();
                last = run->last_error;
            }
            // No error so far is answered as null, still a success.
            if (!last) co_return Reply::success(nullptr);
            co_return Reply::success(json::string(*last));
        };
    });
}

}  // namespace veyra
