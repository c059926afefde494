#pragma once
// The one dispatch path of the host: the commands and the shell facilities are entries of
// one table (name, argument decoder, handler, who may call it, where it runs). The bridge
// and the command harness only carry requests to it and answers back.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace veyra {

// An error inside the host: what kind it is and what it concerns. It becomes text only at
// the edge (wire_text), in the wording the front end knows.
struct HostError {
    enum class Kind {
        unknown_name,     // no entry of that name for this caller
        args_not_object,  // the arguments are neither an object nor absent
        invalid_arg,      // `key`: `message` says what is wrong with it
        failed,           // the handler's own failure text, answered as it is
        threw,            // the handler threw; `message` is what it said
        lost,             // the handler's task ended without an answer
    };
    Kind kind = Kind::failed;
    std::string name;     // the command or facility
    std::string key;      // the argument, for invalid_arg
    std::string message;
};

// The text an error is answered with.
std::string wire_text(const HostError& e);

struct Reply {
    bool ok = true;
    boost::json::value value;        // the answer when ok
    std::optional<HostError> error;  // otherwise

    static Reply success(boost::json::value v = nullptr) { return {true, std::move(v), std::nullopt}; }
    static Reply failure(HostError e) { return {false, nullptr, std::move(e)}; }
    // A handler's failure, answered with its own text.
    static Reply failure(std::string text) { return failure(HostError{HostError::Kind::failed, {}, {}, std::move(text)}); }

    std::string error_text() const { return error ? wire_text(*error) : std::string(); }
};

// Reads one call's arguments. A problem is recorded (the first one only) and the accessor
// answers an empty value; the table answers the recorded error instead of running the call.
class Args {
public:
    Args(std::string_view name, const boost::json::object& obj) : name_(name), obj_(obj) {}

    std::string string(std::string_view key);
    std::optional<bool> optional_bool(std::string_view key);  // absent or null → nullopt
    std::uint16_t port(std::string_view key);                 // integer 0..65535
    // The value of a key that must be present (null when absent, with the error recorded).
    const boost::json::value& required(std::string_view key);
    const boost::json::object& object() const { return obj_; }
    std::string_view name() const { return name_; }

    void fail(std::string_view key, std::string_view reason);
    const std::optional<HostError>& error() const { return error_; }

private:
    std::string_view name_;
    const boost::json::object& obj_;
    std::optional<HostError> error_;
};

// Who is calling.
enum class Caller : unsigned { page = 1u << 0, harness = 1u << 1 };
using Callers = unsigned;
inline constexpr Callers kPage = static_cast<unsigned>(Caller::page);
inline constexpr Callers kPageAndHarness = kPage | static_cast<unsigned>(Caller::harness);

// Where an entry's handler runs: as a task on the worker pool, on the blocking pool (file
// work), or at once on the caller's thread (window work, from the main thread).
enum class Runs { workers, blocking, at_once };

using AsyncTask = std::function<boost::asio::awaitable<Reply>()>;
using SyncTask = std::function<Reply()>;
using AsyncDecoder = std::function<AsyncTask(Args&)>;
using SyncDecoder = std::function<SyncTask(Args&)>;

class DispatchTable {
public:
    DispatchTable(boost::asio::any_io_executor workers, boost::asio::any_io_executor blocking)
        : workers_(std::move(workers)), blocking_(std::move(blocking)) {}

    void add(std::string name, Callers who, AsyncDecoder decode);            // runs on the workers
    void add(std::string name, Callers who, Runs where, SyncDecoder decode);  // blocking or at once

    std::optional<Runs> runs(std::string_view name, Caller who) const;  // nothing when not callable
    std::size_t size() const { return entries_.size(); }

    // Decodes and runs one call. Answers at once for unknown names, bad arguments and entries
    // that run at once; otherwise hands the reply to `done` later, on a pool thread.
    std::optional<Reply> call(std::string_view name, const boost::json::value& args, Caller who,
                              std::function<void(Reply)> done) const;

private:
    struct Entry {
        Callers who = 0;
        Runs where = Runs::workers;
        AsyncDecoder decode_async;
        SyncDecoder decode_sync;
    };

    boost::asio::any_io_executor workers_;
    boost::asio::any_io_executor blocking_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// One request as the page and the harness send it: {"id":…,"cmd":"…","args":{…}}.
struct Request {
    boost::json::value id;  // null when absent
    std::string cmd;
    boost::json::value args;  // null when absent
};
struct RequestError {
    enum class Kind { not_json, no_command };
    Kind kind;
    std::string detail;     // the parser's message, for not_json
    boost::json::value id;  // when the request was an object
};
// Parses a request from outside with bounded depth.
std::variant<Request, RequestError> parse_request(std::string_view text);

}  // namespace veyra
