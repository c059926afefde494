/*
 * Fills the dispatch table with the page's facilities. Each entry works in two stages: a maker
 * reads the arguments and records any fault in them through Args, then returns a task that does
 * the work and builds the reply. Tasks own copies of what they took from the arguments and never
 * keep the Args reference. The store registry and the updater are only referred to, so both have
 * to outlive the table and its tasks; the hooks are shared and live as long as an entry or task
 * holds them.
 */
#include "shell/facilities.hpp"

#include "platform/paths.hpp"
#include "platform/rights_hints.hpp"
#include "shell/links.hpp"

#include <boost/json/array.hpp>

#include <memory>
#include <string>
#include <variant>

namespace veyra::shell {

namespace json = boost::json;

namespace {

// Every store operation names its file; the key-taking ones also a key.
std::string store_file(Args& a) {
    // A name is judged only while no error is recorded, so an earlier fault keeps its own message.
    // The name is returned even when refused.
    std::string file = a.string("file");
    if (!a.error() && !is_store_file_name(file))
        a.fail("file", "expected the name of a store file: a plain name ending in .json, not one of the host's own files");
    return file;
}

// A store call: the registry's errors are answered with their own text.
template <class Work>
SyncTask store_task(Work work) {
    // Only StoreError becomes a failure reply; any other exception passes on to whoever runs the
    // task.
    return [work = std::move(work)]() -> Reply {
        try {
            return work();
        } catch (const StoreError& e) {
            return Reply::failure(e.what());
        }
    };
}

using StoreOp = std::function<SyncTask(StoreRegistry&, Args&, std::string file)>;

// Operations on a whole file.
template <class Op>
StoreOp on_file(Op op) {
    // The task gets its own copy of the operation and of the file name, as it may run after this
    // call has returned.
    return [op](StoreRegistry& stores, Args&, std::string file) -> SyncTask {
        return store_task([&stores, op, file = std::move(file)] { return op(stores, file); });
    };
}

// Operations on one key of a file.
template <class Op>
StoreOp on_key(Op op) {
    return [op](StoreRegistry& stores, Args& a, std::string file) -> SyncTask {
        // The key is read while the task is being made, because `a` must not be used once the
        // maker has returned.
        std::string key = a.string("key");
        return store_task([&stores, op, file = std::move(file), key = std::move(key)] { return op(stores, file, key); });
    };
}

Reply done() { return Reply::success(); }

constexpr const char* kNoUpdater = "the updater is not available in this program";

// Each row pairs the part of the name after "store." with the maker of its task. Operations that
// return nothing use the comma operator: the store call runs first, and done() gives the reply
// only if it did not throw.
const std::pair<const char*, StoreOp> kStoreOps[] = {
    {"load",
     [](StoreRegistry& stores, Args& a, std::string file) -> SyncTask {
         // These values stand when `options` is missing or null: changes are saved at once and
         // there are no defaults. A null member inside `options` counts as missing too.
         bool auto_save = true;
         json::object defaults;
         if (auto* opts = a.object().if_contains("options"); opts && !opts->is_null()) {
             if (!opts->is_object()) {
                 a.fail("options", "invalid type: expected an object");
             } else {
                 if (auto* as = opts->get_object().if_contains("autoSave"); as && !as->is_null()) {
                     if (!as->is_bool()) a.fail("options", "invalid type: `autoSave` must be a boolean");
                     else auto_save = as->get_bool();
                 }
                 if (auto* d = opts->get_object().if_contains("defaults"); d && !d->is_null()) {
                     if (!d->is_object()) a.fail("options", "invalid type: `defaults` must be an object");
                     else defaults = d->get_object();
                 }
             }
         }
         // The closure is not mutable, so load receives a copy of the defaults and the task keeps
         // its own.
         return store_task([&stores, file = std::move(file), defaults = std::move(defaults), auto_save] {
             // A damaged file moved aside is reported once, by the load that moved it.
             auto aside = stores.load(file, defaults, auto_save);
             // Nothing was moved aside, either because the content was readable, the file was
             // missing or the store was already open.
             if (!aside) return done();
             json::object report;
             report["keptAside"] = platform::path_text(aside->copy);
             report["reason"] = aside->reason;
             return Reply::success(std::move(report));
         });
     }},
    {"get_open", on_file([](StoreRegistry& s, const std::string& f) { return Reply::success(s.is_open(f)); })},
    {"clear", on_file([](StoreRegistry& s, const std::string& f) { return s.clear(f), done(); })},
    {"reset", on_file([](StoreRegistry& s, const std::string& f) { return s.reset(f), done(); })},
    {"keys", on_file([](StoreRegistry& s, const std::string& f) { return Reply::success(s.keys(f)); })},
    {"values", on_file([](StoreRegistry& s, const std::string& f) { return Reply::success(s.values(f)); })},
    {"entries", on_file([](StoreRegistry& s, const std::string& f) { return Reply::success(s.entries(f)); })},
    {"length", on_file([](StoreRegistry& s, const std::string& f) {
         return Reply::success(static_cast<std::uint64_t>(s.length(f)));
     })},
    {"reload", on_file([](StoreRegistry& s, const std::string& f) { return s.reload(f), done(); })},
    {"save", on_file([](StoreRegistry& s, const std::string& f) { return s.save(f), done(); })},
    {"get", on_key([](StoreRegistry& s, const std::string& f, const std::string& k) {
         auto v = s.get(f, k);
         // `found` tells a missing key from a key whose stored value is null; `value` is null in
         // both cases.
         json::object out;
         out["found"] = v.has_value();
         out["value"] = v ? std::move(*v) : json::value(nullptr);
         return Reply::success(std::move(out));
     })},
    {"set",
     [](StoreRegistry& stores, Args& a, std::string file) -> SyncTask {
         std::string key = a.string("key");
         json::value value = a.required("value");
         // The value travels inside the task and is copied into the store, since the captured one
         // is const.
         return store_task([&stores, file = std::move(file), key = std::move(key), value = std::move(value)] {
             stores.set(file, key, value);
             return done();
         });
     }},
    {"has", on_key([](StoreRegistry& s, const std::string& f, const std::string& k) { return Reply::success(s.has(f, k)); })},
    {"delete", on_key([](StoreRegistry& s, const std::string& f, const std::string& k) {
         // Answers whether the key was there; deleting a missing key is a plain false, not a
         // failure.
         return Reply::success(s.erase(f, k));
     })},
};

}  // namespace

void register_facilities(DispatchTable& table, StoreRegistry& stores, FacilityHooks hooks, update::Updater* updater,
                         AppMetadata meta) {
    for (const auto& [op, make] : kStoreOps) {
        // Each entry holds its own copy of the maker. store_file runs before the maker does, so a
        // fault in the file name is recorded ahead of one in the key or the options.
        table.add(std::string("store.") + op, kPage, Runs::blocking,
                  [&stores, make = make](Args& a) -> SyncTask { return make(stores, a, store_file(a)); });
    }
    // One set of hooks serves all entries below. The caller has to fill in open_external, exit and
    // restart, which are called without a test; emit may stay empty.
    auto shared = std::make_shared<FacilityHooks>(std::move(hooks));
    table.add("opener.open", kPage, Runs::at_once, [shared](Args& a) -> SyncTask {
        std::string url = a.string("url");
        // The scheme is checked while the arguments are read, so a refused address is reported as
        // a fault of `url`.
        if (!a.error() && !is_external_link(url)) a.fail("url", "only http, https, mailto and tel addresses may be opened");
        return [shared, url = std::move(url)] {
            shared->open_external(url);
            return done();
        };
    });
    table.add("process.exit", kPage, Runs::at_once, [shared](Args& a) -> SyncTask {
        // A missing or null code means 0, the usual status of success.
        int code = 0;
        if (auto* c = a.object().if_contains("code"); c && !c->is_null()) {
            // Boost.JSON parses a small whole number as int64, so 3 is accepted, while 3.0 (a
            // double), -1 and 256 are refused. The range test also makes the cast to int lossless.
            if (!c->is_int64() || c->get_int64() < 0 || c->get_int64() > 255)
                a.fail("code", "invalid value: expected an integer from 0 to 255");
            else code = static_cast<int>(c->get_int64());
        }
        // The reply exists only if the hook returns.
        return [shared, code] {
            shared->exit(code);
            return done();
        };
    });
    table.add("process.restart", kPageAndHarness, Runs::at_once, [shared](Args&) -> SyncTask {
        return [shared] {
            shared->restart();
            return done();
        };
    });
    // The metadata is copied, but its fields are string views: their text has to outlive the
    // entry, as string literals do.
    table.add("app.info", kPageAndHarness, Runs::at_once, [meta](Args&) -> SyncTask {
        return [meta] {
            json::object info;
            info["name"] = meta.product_name;
            info["version"] = meta.version;
            info["identifier"] = meta.identifier;
            info["description"] = meta.description;
            return Reply::success(std::move(info));
        };
    });
    table.add("platform.hints", kPage, Runs::at_once, [](Args&) -> SyncTask {
        return [] {
            // The path is determined on each call, and all three hints are drawn from that same
            // path.
            const auto core = platform::core_executable();
            json::object hints;
            hints["rightsAdvice"] = platform::rights_advice(core);
            hints["earlyExitHint"] = platform::early_exit_rights_hint(core);
            hints["errorHint"] = platform::error_panel_rights_hint(core);
            return Reply::success(std::move(hints));
        };
    });
    // Network work: on the blocking pool, like the store.
    table.add("updater.check", kPageAndHarness, Runs::blocking, [updater](Args&) -> SyncTask {
        // The null test sits in the task, so the name is registered even without an updater and
        // answers with a readable reason.
        return [updater]() -> Reply {
            if (!updater) return Reply::failure(kNoUpdater);
            auto r = updater->check();
            // The result holds either an error text or an optional update. An empty optional is
            // still a success, answered as null.
            if (auto* err = std::get_if<std::string>(&r)) return Reply::failure(*err);
            auto& found = std::get<std::optional<update::UpdateFound>>(r);
            return Reply::success(found ? update::update_found_json(*found) : json::value(nullptr));
        };
    });
    table.add("updater.download_and_install", kPageAndHarness, Runs::blocking,
              [updater, shared](Args& a) -> SyncTask {
        std::uint64_t handle = 0;
        const auto* rid = a.object().if_contains("rid");
        // Boost.JSON gives int64 for whole numbers that fit it and uint64 only for larger ones, so
        // both kinds have to be accepted. A missing, negative or non-integer handle is a fault.
        if (rid && rid->is_uint64()) handle = rid->get_uint64();
        else if (rid && rid->is_int64() && rid->get_int64() >= 0) handle = static_cast<std::uint64_t>(rid->get_int64());
        else a.fail("rid", "invalid value: expected the handle of a found update");
        // The channel is optional; left empty, the update runs without progress events.
        std::string channel;
        if (auto* c = a.object().if_contains("channel"); c && !c->is_null()) {
            if (!c->is_string()) a.fail("channel", "invalid type: expected a string");
            else channel = std::string(c->get_string());
        }
        return [updater, shared, handle, channel = std::move(channel)]() -> Reply {
            if (!updater) return Reply::failure(kNoUpdater);
            // The callback refers to members of the running task, so it may be used only until
            // download_and_install returns.
            auto progress = [&shared, &channel](const update::Progress& p) {
                if (channel.empty() || !shared->emit) return;
                json::object event;
                switch (p.kind) {
                case update::Progress::Kind::started:
                    // `contentLength` is null when the total size is not known, so a listener has
                    // to cope with progress that has no end value.
                    event["event"] = "Started";
                    event["data"] =
                        json::object{{"contentLength", p.total ? json::value(*p.total) : json::value(nullptr)}};
                    break;
                case update::Progress::Kind::chunk:
                    event["event"] = "Progress";
                    event["data"] = json::object{{"chunkLength", p.chunk}};
                    break;
                case update::Progress::Kind::finished:
                    // This event has no `data` member, unlike the other two.
                    event["event"] = "Finished";
                    break;
                }
                shared->emit(channel, std::move(event));
            };
            // A value here is the error text; an empty result means success.
            if (auto err = updater->download_and_install(handle, progress)) return Reply::failure(*err);
            return done();
        };
    });
}

}  // namespace veyra::shell
