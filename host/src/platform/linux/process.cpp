#include "platform/process.hpp"
#include "platform/program_files.hpp"
#include "platform/common/environment.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace veyra::platform {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs in the child between vfork and exec. The child borrows the parent's memory and stack
// until it execs, so from here on only system calls: nothing that allocates, locks or writes
// to memory the parent will read.
[[noreturn]] void exec_child(pid_t parent, int out_w, int err_w, int report_w,
                             const char* program, char* const* argv, char* const* envp) {
    // The kernel's stand-in for a kill-on-close job: this child dies with the spawning thread.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent) ::_exit(127);

    // A handler of the host run here would run on the host's memory: every caught signal goes
    // back to its default before any is let through. The table is the child's own copy.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0) continue;
        if (sig == SIGPIPE || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out_w, 1);
    ::dup2(err_w, 2);
    // Nothing else of the host (sockets, files) may leak into the core.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program, argv, envp);
    int err = errno;
    [[maybe_unused]] auto n = ::write(report_w, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

std::variant<SpawnedProcess, std::string> spawn_process(const SpawnRequest& req) {
    std::string program = req.program.string();
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    for (auto& a : req.args) argv_text.push_back(a);
    std::vector<std::string> inherited;
    for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
    auto env_text = merged_environment(inherited, req.env_overrides, NameCase::sensitive);
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);

    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {out, err, report}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        std::string why = std::strerror(errno);
        close_all();
        return why;
    }

    // vfork rather than fork: copying the page tables of a host that carries a web view took
    // about twenty milliseconds of every connect. No signal may reach the borrowed stack before
    // the child has reset its handlers; the parent's own mask comes back once the child has
    // exec'd.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t parent = ::getpid();
    pid_t child = ::vfork();
    if (child == 0)
        exec_child(parent, out[1], err[1], report[1], program.c_str(), argv.data(), envp.data());
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) {
        std::string why = std::strerror(fork_errno);
        close_all();
        return why;
    }

    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        ::waitpid(child, nullptr, 0);
        close_all();
        return std::string(std::strerror(exec_errno));
    }

    SpawnedProcess sp;
    sp.pid = static_cast<std::uint32_t>(child);
    // Called through syscall(): the C library header of this release lacks C linkage.
    sp.process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    sp.stdout_pipe = out[0];
    sp.stderr_pipe = err[0];
    return sp;
}

namespace {

bool signal_child(int pidfd, std::uint32_t pid, int sig) {
    if (pidfd < 0) return is_pid_alive(pid) ? ::kill(static_cast<pid_t>(pid), sig) == 0 : true;
    if (::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return true;
    return errno == ESRCH;
}

}  // namespace

bool kill_child(NativeHandle pidfd, std::uint32_t pid) { return signal_child(pidfd, pid, SIGKILL); }

bool ask_child_to_end(NativeHandle pidfd, std::uint32_t pid) { return signal_child(pidfd, pid, SIGTERM); }

bool child_ended(NativeHandle pidfd, std::uint32_t pid) {
    if (pidfd < 0) return !is_pid_alive(pid);
    // The descriptor turns readable when the process ends.
    pollfd p{pidfd, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0) return !is_pid_alive(pid);
    return n == 1;
}

bool reap_child(std::uint32_t pid) {
    int status = 0;
    return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) != 0;
}

std::optional<int> collect_exit_code(NativeHandle, std::uint32_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != static_cast<pid_t>(pid)) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

NativeHandle duplicate_handle(NativeHandle fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void close_handle(NativeHandle fd) {
    if (fd >= 0) ::close(fd);
}

bool is_pid_alive(std::uint32_t pid) {
    if (pid == 0) return false;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return false;
    auto state = procfs::stat_state(std::string_view(buf, static_cast<std::size_t>(n)));
    return state && *state != 'Z' && *state != 'X' && *state != 'x';
}

void kill_pid(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (is_pid_alive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string restart_self(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program_path().c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace veyra::platform
