// veyra-cmd: the host's command table over standard input and output, for tests.
// One JSON request per line, {"id":…,"cmd":"…","args":{…}}; answers {"id":…,"ok":…} or
// {"id":…,"err":"…"} one per line as they complete. At end of input it waits for the
// requests in flight, stops the core as the window's exit does, and ends.
#include "commands/host_runtime.hpp"

#include <boost/json/serialize.hpp>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace json = boost::json;

namespace {

std::mutex out_mutex;

void emit(const json::value& id, const veyra::Reply& r) {
    json::object o;
    o["id"] = id;
    if (r.ok) o["ok"] = r.value;
    else o["err"] = r.error;
    auto line = json::serialize(o);
    std::lock_guard lk(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    veyra::HostRuntime runtime;

    std::mutex pending_mutex;
    std::condition_variable pending_cv;
    std::size_t pending = 0;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = veyra::parse_untrusted_json(line);
        if (auto* err = std::get_if<std::string>(&parsed)) {
            emit(nullptr, veyra::Reply::failure(*err));
            continue;
        }
        auto& req = std::get<json::value>(parsed);
        const json::object* obj = req.if_object();
        json::value id = obj && obj->contains("id") ? obj->at("id") : json::value(nullptr);
        const json::value* cmd = obj ? obj->if_contains("cmd") : nullptr;
        if (!cmd || !cmd->is_string()) {
            emit(id, veyra::Reply::failure("malformed request: `cmd` must be a string"));
            continue;
        }
        json::value args = obj->contains("args") ? obj->at("args") : json::value(nullptr);
        {
            std::lock_guard lk(pending_mutex);
            ++pending;
        }
        runtime.commands().spawn(std::string(cmd->get_string()), std::move(args),
                                 [id, &pending_mutex, &pending_cv, &pending](veyra::Reply r) {
                                     emit(id, r);
                                     std::lock_guard lk(pending_mutex);
                                     if (--pending == 0) pending_cv.notify_all();
                                 });
    }

    {
        std::unique_lock lk(pending_mutex);
        pending_cv.wait(lk, [&] { return pending == 0; });
    }
    runtime.stop_core_blocking();
    return 0;
}
