#pragma once
// One table of named commands. Unknown names and bad arguments are always answered.
#include "commands/command.hpp"
#include "runtime/host_context.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <variant>
#include <string>
#include <string_view>

namespace veyra {

class CommandTable {
public:
    explicit CommandTable(HostContext ctx) : ctx_(std::move(ctx)) {}

    void add(std::string name, CommandDecoder decoder);
    bool contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }
    std::size_t size() const { return commands_.size(); }

    // Decodes and runs one command; never throws.
    boost::asio::awaitable<Reply> run(std::string_view name, const boost::json::value& args) const;

    // Runs the command on the worker pool and hands the reply to `done` on a worker thread.
    void spawn(std::string name, boost::json::value args, std::function<void(Reply)> done) const;

    const HostContext& context() const { return ctx_; }

private:
    HostContext ctx_;
    std::map<std::string, CommandDecoder, std::less<>> commands_;
};

// Parses a request body coming from outside (the page or the harness) with bounded depth.
// Answers the parsed value, or an error text for malformed input.
std::variant<boost::json::value, std::string> parse_untrusted_json(std::string_view text);

// The fourteen commands, one registration function per family.
void register_core_commands(CommandTable& table);
void register_stats_commands(CommandTable& table);
void register_journal_commands(CommandTable& table);
void register_probe_commands(CommandTable& table);
void register_environment_commands(CommandTable& table);

CommandTable make_command_table(HostContext ctx);

}  // namespace veyra
