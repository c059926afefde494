#include "core/core_child.hpp"

#include "platform/paths.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace veyra {

std::variant<std::shared_ptr<CoreChild>, std::string> CoreChild::spawn(const platform::SpawnRequest& req) {
    auto r = platform::spawn_process(req);
    if (auto* err = std::get_if<std::string>(&r)) return *err;
    return std::shared_ptr<CoreChild>(new CoreChild(std::get<platform::SpawnedProcess>(r)));
}

std::variant<std::filesystem::path, std::string> CoreChild::locate() {
    namespace fs = std::filesystem;
    auto exe = platform::resource_dir() / "sing-box";
    std::error_code ec;
    auto st = fs::status(exe, ec);
    if (ec || !fs::exists(st)) return exe.string() + ": no such file";
    if (!fs::is_regular_file(st)) return exe.string() + ": not a regular file";
    return exe;
}

CoreChild::CoreChild(const platform::SpawnedProcess& sp)
    : pid_(sp.pid), pidfd_(sp.pidfd), stdout_fd_(sp.stdout_fd), stderr_fd_(sp.stderr_fd) {}

CoreChild::~CoreChild() {
    for (int fd : {pidfd_, stdout_fd_, stderr_fd_}) platform::close_descriptor(fd);
}

bool CoreChild::terminate() { return platform::kill_child(pidfd_, pid_); }

bool CoreChild::stop(std::chrono::milliseconds grace) {
    return platform::ask_child_to_end(pidfd_, pid_) && wait_ended(grace);
}

bool CoreChild::alive() const { return !platform::child_ended(pidfd_, pid_); }

bool CoreChild::wait_ended(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int CoreChild::take_stdout() { return std::exchange(stdout_fd_, -1); }
int CoreChild::take_stderr() { return std::exchange(stderr_fd_, -1); }
int CoreChild::dup_pidfd() const { return platform::duplicate_descriptor(pidfd_); }

}  // namespace veyra
