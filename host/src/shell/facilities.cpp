#include "shell/facilities.hpp"

#include "shell/links.hpp"

#include <array>
#include <string>

namespace veyra::shell {

namespace json = boost::json;

namespace {

constexpr std::string_view kStorePrefix = "store.";
constexpr std::array<std::string_view, 14> kStoreOps{"load", "get_open", "get",  "set",     "has",     "delete",
                                                      "clear", "reset",   "keys", "values", "entries", "length",
                                                      "reload", "save"};
constexpr std::array<std::string_view, 4> kMainOps{"opener.open", "process.exit", "process.restart", "app.info"};

[[noreturn]] void bad_arg(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    throw ArgError(text);
}

const json::value& required_value(std::string_view command, const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    if (!v) bad_arg(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
    return *v;
}

}  // namespace

std::optional<FacilityThread> Facilities::find(std::string_view name) const {
    if (name.starts_with(kStorePrefix)) {
        auto op = name.substr(kStorePrefix.size());
        for (auto known : kStoreOps)
            if (op == known) return FacilityThread::blocking;
        return std::nullopt;
    }
    for (auto known : kMainOps)
        if (name == known) return FacilityThread::main;
    return std::nullopt;
}

Reply Facilities::store_call(std::string_view op, const Args& a, const json::object& args) const {
    std::string command(a.command());
    std::string file = a.string("file");
    if (!is_store_file_name(file)) bad_arg(command, "file", "expected a plain file name inside the app data directory");

    if (op == "load") {
        bool auto_save = true;
        json::object defaults;
        if (auto* opts = args.if_contains("options"); opts && !opts->is_null()) {
            if (!opts->is_object()) bad_arg(command, "options", "invalid type: expected an object");
            if (auto* as = opts->get_object().if_contains("autoSave"); as && !as->is_null()) {
                if (!as->is_bool()) bad_arg(command, "options", "invalid type: `autoSave` must be a boolean");
                auto_save = as->get_bool();
            }
            if (auto* d = opts->get_object().if_contains("defaults"); d && !d->is_null()) {
                if (!d->is_object()) bad_arg(command, "options", "invalid type: `defaults` must be an object");
                defaults = d->get_object();
            }
        }
        stores_.load(file, std::move(defaults), auto_save);
        return Reply::success();
    }
    if (op == "get_open") return Reply::success(stores_.is_open(file));
    if (op == "clear") return stores_.clear(file), Reply::success();
    if (op == "reset") return stores_.reset(file), Reply::success();
    if (op == "keys") return Reply::success(stores_.keys(file));
    if (op == "values") return Reply::success(stores_.values(file));
    if (op == "entries") return Reply::success(stores_.entries(file));
    if (op == "length") return Reply::success(static_cast<std::uint64_t>(stores_.length(file)));
    if (op == "reload") return stores_.reload(file), Reply::success();
    if (op == "save") return stores_.save(file), Reply::success();

    std::string key = a.string("key");
    if (op == "get") {
        auto v = stores_.get(file, key);
        json::object out;
        out["found"] = v.has_value();
        out["value"] = v ? std::move(*v) : json::value(nullptr);
        return Reply::success(std::move(out));
    }
    if (op == "set") {
        stores_.set(file, key, required_value(command, args, "value"));
        return Reply::success();
    }
    if (op == "has") return Reply::success(stores_.has(file, key));
    if (op == "delete") return Reply::success(stores_.erase(file, key));
    return Reply::failure("command " + command + " not found");
}

Reply Facilities::call(std::string_view name, const json::value& args) const {
    if (!find(name)) return Reply::failure("command " + std::string(name) + " not found");
    static const json::object kNoArgs;
    const json::object* obj = &kNoArgs;
    if (args.is_object()) obj = &args.get_object();
    else if (!args.is_null())
        return Reply::failure("invalid args for command `" + std::string(name) + "`: arguments must be a JSON object");

    Args a(name, *obj);
    try {
        if (name.starts_with(kStorePrefix)) return store_call(name.substr(kStorePrefix.size()), a, *obj);
        if (name == "opener.open") {
            std::string url = a.string("url");
            if (!is_external_link(url))
                bad_arg(name, "url", "only http, https, mailto and tel addresses may be opened");
            hooks_.open_external(url);
            return Reply::success();
        }
        if (name == "process.exit") {
            int code = 0;
            if (auto* c = obj->if_contains("code"); c && !c->is_null()) {
                if (!c->is_int64() || c->get_int64() < 0 || c->get_int64() > 255)
                    bad_arg(name, "code", "invalid value: expected an integer from 0 to 255");
                code = static_cast<int>(c->get_int64());
            }
            hooks_.exit(code);
            return Reply::success();
        }
        if (name == "process.restart") {
            hooks_.restart();
            return Reply::success();
        }
        // app.info
        json::object info;
        info["name"] = meta_.product_name;
        info["version"] = meta_.version;
        info["identifier"] = meta_.identifier;
        info["description"] = meta_.description;
        return Reply::success(std::move(info));
    } catch (const ArgError& e) {
        return Reply::failure(e.what());
    } catch (const StoreError& e) {
        return Reply::failure(e.what());
    } catch (const std::exception& e) {
        return Reply::failure("command " + std::string(name) + " failed: " + e.what());
    }
}

}  // namespace veyra::shell
