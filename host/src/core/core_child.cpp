/*
 * Wraps one spawned core process: spawn starts it and puts its handles into a shared object, whose
 * destructor closes them. A caller can ask it to end (stop) or force it (terminate); waiting is
 * built on the same liveness check that alive() answers.
 */
#include "core/core_child.hpp"

#include "platform/paths.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace veyra {

std::variant<std::shared_ptr<CoreChild>, std::string> CoreChild::spawn(const platform::SpawnRequest& req) {
    auto r = platform::spawn_process(req);
    if (auto* err = std::get_if<std::string>(&r)) return *err;
    // The constructor is private and out of reach for std::make_shared, hence the plain new.
    return std::shared_ptr<CoreChild>(new CoreChild(std::get<platform::SpawnedProcess>(r)));
}

std::variant<std::filesystem::path, std::string> CoreChild::locate() {
    namespace fs = std::filesystem;
    auto exe = platform::core_executable();
    std::error_code ec;
    auto st = fs::status(exe, ec);
    if (ec || !fs::exists(st)) return platform::path_text(exe) + ": no such file";
    if (!fs::is_regular_file(st)) return platform::path_text(exe) + ": not a regular file";
    return exe;
}

CoreChild::CoreChild(const platform::SpawnedProcess& sp)
    : pid_(sp.pid), process_(sp.process), stdout_(sp.stdout_pipe), stderr_(sp.stderr_pipe) {}

// Closes handles only; the process is neither ended nor collected here.
CoreChild::~CoreChild() {
    for (auto h : {process_, stdout_, stderr_}) platform::close_handle(h);
}

bool CoreChild::terminate() { return platform::kill_child(process_, pid_); }

bool CoreChild::stop(std::chrono::milliseconds grace) {
    // No wait follows a failed request, so false means either that or a core still running after
    // `grace`.
    return platform::ask_child_to_end(process_, pid_) && wait_ended(grace);
}

bool CoreChild::alive() const { return !platform::child_ended(process_, pid_); }

bool CoreChild::wait_ended(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The process is checked before the clock, so one that has ended gives true even with a zero
    // limit.
    while (alive()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::optional<int> CoreChild::collect_exit_code() { return platform::collect_exit_code(process_, pid_); }

// Ownership moves to the caller: the destructor no longer holds the pipe, and a second take yields
// kNoHandle.
platform::NativeHandle CoreChild::take_stdout() { return std::exchange(stdout_, platform::kNoHandle); }
platform::NativeHandle CoreChild::take_stderr() { return std::exchange(stderr_, platform::kNoHandle); }
platform::NativeHandle CoreChild::dup_process() const { return platform::duplicate_handle(process_); }

}  // namespace veyra
