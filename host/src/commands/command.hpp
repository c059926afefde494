#pragma once
// The command surface: named commands, each with an argument decoder that runs before the
// command and a task that answers one JSON value or one error text.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veyra {

struct Reply {
    bool ok = true;
    boost::json::value value;  // the answer when ok
    std::string error;         // the error text otherwise

    static Reply success(boost::json::value v = nullptr) { return {true, std::move(v), {}}; }
    static Reply failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// An argument problem, worded as the shell words it.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one command's arguments; every accessor throws ArgError with the shell's wording.
class Args {
public:
    Args(std::string_view command, const boost::json::object& obj) : command_(command), obj_(obj) {}

    std::string string(std::string_view key) const;
    std::optional<bool> optional_bool(std::string_view key) const;  // absent or null → nullopt
    std::uint16_t port(std::string_view key) const;                 // integer 0..65535

    std::string_view command() const { return command_; }

private:
    const boost::json::value& required(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

    std::string_view command_;
    const boost::json::object& obj_;
};

using CommandTask = std::function<boost::asio::awaitable<Reply>()>;
// Decodes the arguments (throwing ArgError) and returns the task to run.
struct HostContext;
using CommandDecoder = std::function<CommandTask(const Args&, const HostContext&)>;

}  // namespace veyra
