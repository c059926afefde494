// veyra-cmd: the host's command table over standard input and output, for tests.
// One JSON request per line, {"id":…,"cmd":"…","args":{…}}; answers {"id":…,"ok":…} or
// {"id":…,"err":"…"} one per line as they complete. Besides the commands, the harness may call
// the shell facilities the dispatch table opens to it (the updater, the restart and the
// application information); their events are lines {"channel":…,"event":…}. At end of input
// it waits for the requests in flight, stops the core as the window's exit does, and ends; a
// restart does the same and then starts the installed program in its place, on the same
// streams. A request to end from outside (SIGTERM, SIGINT, SIGHUP) stops the core the same
// way and ends at once.
#include "commands/host_runtime.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "shell/facilities.hpp"
#include "shell/kv_store.hpp"
#include "update/updater.hpp"

#include <boost/json/serialize.hpp>

#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace json = boost::json;

namespace {

std::mutex out_mutex;

void emit(const json::value& id, const veyra::Reply& r) {
    json::object o;
    o["id"] = id;
    if (r.ok) o["ok"] = r.value;
    else o["err"] = r.error_text();
    auto line = json::serialize(o);
    std::lock_guard lk(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The harness's own wording of a request it cannot read.
std::string request_error_text(const veyra::RequestError& e) {
    if (e.kind == veyra::RequestError::Kind::not_json) return "malformed request: " + e.detail;
    return "malformed request: `cmd` must be a string";
}

void emit_event(std::string_view channel, const json::value& event) {
    auto line = json::serialize(json::object{{"channel", channel}, {"event", event}});
    std::lock_guard lk(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    veyra::HostRuntime* running = nullptr;
    std::mutex ending;
    veyra::platform::TerminationRequests termination([&running, &ending](int) {
        std::lock_guard lk(ending);
        if (running) running->stop_core_blocking();
        std::fflush(stdout);
        std::_Exit(0);
    });
    veyra::HostRuntime runtime;
    {
        std::lock_guard lk(ending);
        running = &runtime;
    }

    std::mutex pending_mutex;
    std::condition_variable pending_cv;
    std::size_t pending = 0;
    auto wait_idle = [&](std::size_t left) {
        std::unique_lock lk(pending_mutex);
        pending_cv.wait(lk, [&] { return pending <= left; });
    };

    veyra::shell::StoreRegistry stores(veyra::platform::app_data_dir);
    veyra::shell::FacilityHooks hooks;
    hooks.open_external = [](std::string_view) {};
    hooks.exit = [](int) {};
    hooks.restart = [&] {
        // After the answer to this very request is out: the same exit path as the window's.
        std::thread([&, args = veyra::platform::program_arguments(argc, argv)] {
            wait_idle(0);
            runtime.stop_core_blocking();
            std::fflush(nullptr);
            auto why = veyra::platform::restart_self(args);
            emit(nullptr, veyra::Reply::failure("could not restart: " + why));
        }).detach();
    };
    hooks.emit = [](std::string_view channel, json::value event) { emit_event(channel, event); };
    veyra::shell::AppMetadata meta;
    meta.version = VEYRA_PROGRAM_VERSION;
    veyra::update::Updater updater(veyra::update::default_updater_config(meta.version));
    veyra::shell::register_facilities(runtime.table(), stores, hooks, &updater, meta);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = veyra::parse_request(line);
        if (auto* err = std::get_if<veyra::RequestError>(&parsed)) {
            emit(err->id, veyra::Reply::failure(request_error_text(*err)));
            continue;
        }
        auto& req = std::get<veyra::Request>(parsed);
        {
            std::lock_guard lk(pending_mutex);
            ++pending;
        }
        auto finished = [id = req.id, &pending_mutex, &pending_cv, &pending](veyra::Reply r) {
            emit(id, r);
            std::lock_guard lk(pending_mutex);
            --pending;
            pending_cv.notify_all();
        };
        if (auto now = runtime.table().call(req.cmd, req.args, veyra::Caller::harness, finished)) finished(std::move(*now));
    }

    wait_idle(0);
    std::lock_guard lk(ending);
    running = nullptr;
    runtime.stop_core_blocking();
    return 0;
}
