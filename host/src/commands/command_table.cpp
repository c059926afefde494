#include "commands/command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>

#include <exception>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

void CommandTable::add(std::string name, CommandDecoder decoder) {
    commands_.insert_or_assign(std::move(name), std::move(decoder));
}

asio::awaitable<Reply> CommandTable::run(std::string_view name, const json::value& args) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) co_return Reply::failure("command " + std::string(name) + " not found");

    static const json::object kNoArgs;
    const json::object* obj = &kNoArgs;
    if (args.is_object()) {
        obj = &args.get_object();
    } else if (!args.is_null()) {
        co_return Reply::failure("invalid args for command `" + std::string(name) +
                                 "`: arguments must be a JSON object");
    }

    CommandTask task;
    try {
        task = it->second(Args(it->first, *obj), ctx_);
    } catch (const ArgError& e) {
        co_return Reply::failure(e.what());
    }
    try {
        co_return co_await task();
    } catch (const std::exception& e) {
        co_return Reply::failure(std::string("command ") + std::string(name) + " failed: " + e.what());
    }
}

void CommandTable::spawn(std::string name, json::value args, std::function<void(Reply)> done) const {
    asio::co_spawn(
        ctx_.workers,
        [this, name = std::move(name), args = std::move(args)]() -> asio::awaitable<Reply> {
            co_return co_await run(name, args);
        },
        [done = std::move(done)](std::exception_ptr ep, Reply r) {
            if (ep) r = Reply::failure("command failed unexpectedly");
            done(std::move(r));
        });
}

std::variant<json::value, std::string> parse_untrusted_json(std::string_view text) {
    json::parse_options opt;
    opt.max_depth = 64;
    std::error_code ec;
    auto v = json::parse(text, ec, {}, opt);
    if (ec) return std::string("malformed request: ") + ec.message();
    return v;
}

CommandTable make_command_table(HostContext ctx) {
    CommandTable table(std::move(ctx));
    register_core_commands(table);
    register_stats_commands(table);
    register_journal_commands(table);
    register_probe_commands(table);
    register_environment_commands(table);
    return table;
}

}  // namespace veyra
