#include "core/core_child.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace veyra {

std::variant<std::shared_ptr<CoreChild>, std::string> CoreChild::spawn(const platform::SpawnRequest& req) {
    auto r = platform::spawn_process(req);
    if (auto* err = std::get_if<std::string>(&r)) return *err;
    return std::shared_ptr<CoreChild>(new CoreChild(std::get<platform::SpawnedProcess>(r)));
}

CoreChild::CoreChild(const platform::SpawnedProcess& sp)
    : pid_(sp.pid), pidfd_(sp.pidfd), stdout_fd_(sp.stdout_fd), stderr_fd_(sp.stderr_fd) {}

CoreChild::~CoreChild() {
    for (int fd : {pidfd_, stdout_fd_, stderr_fd_})
        if (fd >= 0) ::close(fd);
}

bool CoreChild::terminate() {
    if (pidfd_ < 0) return platform::is_pid_alive(pid_) ? ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0 : true;
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return true;
    return errno == ESRCH;
}

bool CoreChild::alive() const {
    if (pidfd_ < 0) return platform::is_pid_alive(pid_);
    // The descriptor turns readable when the process ends.
    pollfd p{pidfd_, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0) return platform::is_pid_alive(pid_);
    return n == 0;
}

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
int CoreChild::dup_pidfd() const { return pidfd_ < 0 ? -1 : ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0); }

}  // namespace veyra
