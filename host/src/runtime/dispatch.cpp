/*
 * Carries a request from JSON text to a handler and its answer back. parse_request splits the text
 * into id, command and arguments; DispatchTable::call finds the entry, lets its decoder read the
 * arguments through Args, and runs the resulting task only if Args recorded no error. The answer
 * comes either as the return value or later through `done`, not both. Failures travel as HostError
 * and become text in wire_text.
 */
#include "runtime/dispatch.hpp"

#include "util/json_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>

namespace veyra {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
// Names come from outside; an answer repeats at most this much of one.
constexpr std::size_t kNameInAnswer = 200;
}  // namespace

std::string wire_text(const HostError& e) {
    using K = HostError::Kind;
    switch (e.kind) {
        // Only this kind carries a name as the caller sent it, hence the cut; the kinds made in
        // call otherwise use the table's own key.
        case K::unknown_name: return "command " + e.name.substr(0, kNameInAnswer) + " not found";
        case K::args_not_object: return "invalid args for command `" + e.name + "`: arguments must be a JSON object";
        case K::invalid_arg: return "invalid args `" + e.key + "` for command `" + e.name + "`: " + e.message;
        case K::failed: return e.message;
        case K::threw: return "command " + e.name + " failed: " + e.message;
        case K::lost: return "command failed unexpectedly";
    }
    return e.message;
}

void Args::fail(std::string_view key, std::string_view reason) {
    // Later problems are often results of the first, so the first one stays.
    if (error_) return;
    error_ = HostError{HostError::Kind::invalid_arg, std::string(name_), std::string(key), std::string(reason)};
}

const json::value& Args::required(std::string_view key) {
    // Static because a reference to it is returned and must outlive the call.
    static const json::value kNull;
    auto it = obj_.find(key);
    if (it == obj_.end()) {
        std::string reason = "command ";
        reason.append(name_).append(" missing required key ").append(key);
        fail(key, reason);
        return kNull;
    }
    return it->value();
}

std::string Args::string(std::string_view key) {
    const auto& v = required(key);
    // The error may also stem from an earlier key; from then on this accessor answers empty even
    // for a good value, which is harmless as the task will not run.
    if (error_) return {};
    if (!v.is_string()) {
        fail(key, "invalid type: expected a string");
        return {};
    }
    return std::string(v.get_string());
}

std::optional<bool> Args::optional_bool(std::string_view key) {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->value().is_null()) return std::nullopt;
    if (!it->value().is_bool()) {
        fail(key, "invalid type: expected a boolean");
        return std::nullopt;
    }
    return it->value().get_bool();
}

std::uint16_t Args::port(std::string_view key) {
    const auto& v = required(key);
    if (error_) return 0;
    // Boost.JSON's parser yields uint64 only for integers above the int64 range, so that branch
    // always fails. 65536 and -1 fail here by range, and 80.0 is a double and fails by type.
    if (v.is_int64()) {
        auto n = v.get_int64();
        if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
        fail(key, "invalid value: integer `" + std::to_string(n) + "`, expected u16");
    } else if (v.is_uint64()) {
        fail(key, "invalid value: integer `" + std::to_string(v.get_uint64()) + "`, expected u16");
    } else {
        fail(key, "invalid type: expected an integer from 0 to 65535");
    }
    return 0;
}

void DispatchTable::add(std::string name, Callers who, AsyncDecoder decode) {
    // Adding a name again replaces its entry. Entries made here have only the async decoder, which
    // matches Runs::workers.
    entries_.insert_or_assign(std::move(name), Entry{who, Runs::workers, std::move(decode), {}});
}

// `where` must be blocking or at_once: call picks the decoder by it, and the async one is empty
// here.
void DispatchTable::add(std::string name, Callers who, Runs where, SyncDecoder decode) {
    entries_.insert_or_assign(std::move(name), Entry{who, where, {}, std::move(decode)});
}

std::optional<Runs> DispatchTable::runs(std::string_view name, Caller who) const {
    auto it = entries_.find(name);
    // The caller's bit must be in the entry's mask: the harness (2) against kPage (1) gives 0, so
    // the entry is not callable.
    if (it == entries_.end() || (it->second.who & static_cast<unsigned>(who)) == 0) return std::nullopt;
    return it->second.where;
}

namespace {

Reply run_sync(const std::string& name, const SyncTask& task) {
    try {
        return task();
    } catch (const std::exception& e) {
        return Reply::failure(HostError{HostError::Kind::threw, name, {}, e.what()});
    }
}

}  // namespace

std::optional<Reply> DispatchTable::call(std::string_view name, const json::value& args, Caller who,
                                         std::function<void(Reply)> done) const {
    auto it = entries_.find(name);
    // A name this caller may not use gets the same answer as one that does not exist.
    if (it == entries_.end() || (it->second.who & static_cast<unsigned>(who)) == 0)
        return Reply::failure(HostError{HostError::Kind::unknown_name, std::string(name), {}, {}});
    const Entry& entry = it->second;

    static const json::object kNoArgs;
    const json::object* obj = &kNoArgs;
    if (args.is_object()) obj = &args.get_object();
    else if (!args.is_null()) return Reply::failure(HostError{HostError::Kind::args_not_object, it->first, {}, {}});

    Args a(it->first, *obj);
    if (entry.where == Runs::workers) {
        // Decoding happens on the calling thread, before anything is queued. `a` and the arguments
        // it refers to are gone once call returns, so the task must own whatever it needs later.
        AsyncTask task = entry.decode_async(a);
        if (a.error()) return Reply::failure(*a.error());
        asio::co_spawn(
            workers_,
            [task = std::move(task), name = it->first]() -> asio::awaitable<Reply> {
                // The task is awaited inside the try, so exceptions thrown after a suspension are
                // caught too and still name the command.
                try {
                    co_return co_await task();
                } catch (const std::exception& e) {
                    co_return Reply::failure(HostError{HostError::Kind::threw, name, {}, e.what()});
                }
            },
            [done = std::move(done)](std::exception_ptr ep, Reply r) {
                // Reached with an exception only when something not derived from std::exception
                // escaped the handler; `r` then holds no real answer and is replaced.
                if (ep) r = Reply::failure(HostError{HostError::Kind::lost, {}, {}, {}});
                done(std::move(r));
            });
        return std::nullopt;
    }
    SyncTask task = entry.decode_sync(a);
    if (a.error()) return Reply::failure(*a.error());
    // Answered through the return value, on the caller's thread; `done` is not called.
    if (entry.where == Runs::at_once) return run_sync(it->first, task);
    asio::post(blocking_, [task = std::move(task), name = it->first, done = std::move(done)] {
        done(run_sync(name, task));
    });
    return std::nullopt;
}

std::variant<Request, RequestError> parse_request(std::string_view text) {
    std::error_code ec;
    // Nesting is limited to 64 levels, as the text comes from outside.
    auto v = read_json(text, 64, ec);
    if (ec) return RequestError{RequestError::Kind::not_json, ec.message(), nullptr};
    const json::object* obj = v.if_object();
    // The id is taken before the command is checked, so that a request without a usable command
    // can still be answered under its id.
    json::value id = obj && obj->contains("id") ? obj->at("id") : json::value(nullptr);
    const json::value* cmd = obj ? obj->if_contains("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) return RequestError{RequestError::Kind::no_command, {}, std::move(id)};
    Request r;
    r.id = std::move(id);
    r.cmd = std::string(cmd->get_string());
    r.args = obj->contains("args") ? obj->at("args") : json::value(nullptr);
    return r;
}

}  // namespace veyra
