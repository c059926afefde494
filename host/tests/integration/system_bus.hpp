#pragma once
// A private system bus (Debian's dbus-daemon) and the stand-in logind on it, for tests of
// the host's sleep notifications. The host is pointed at the bus through
// DBUS_SYSTEM_BUS_ADDRESS.
//
//   PrivateSystemBus bus(root.path());
//   FakeLogind logind(bus);
//   Host host(install, data, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
//   logind.emit("resume");   // returns once the signal has left
#include "harness.hpp"

namespace veyra::test {

class ChildProcess {
public:
    // Starts `argv` with `env` added to this process's environment; standard input and
    // output are pipes when asked for, standard error goes to /dev/null.
    ChildProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env, bool pipes) {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) envs.emplace_back(*e);
        for (auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(pipes ? in[0] : devnull, 0);
            ::dup2(pipes ? out[1] : devnull, 1);
            ::dup2(devnull, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (pipes) {
            ::close(in[0]);
            ::close(out[1]);
            to_ = in[1];
            from_ = out[0];
        }
    }
    ~ChildProcess() {
        if (to_ >= 0) ::close(to_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        if (from_ >= 0) ::close(from_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write_line(const std::string& line) {
        std::string l = line + "\n";
        if (::write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) throw std::runtime_error("write");
    }
    // The next line of output, or "" at its end.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(from_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const fs::path& dir)
        : socket_(dir / "system_bus_socket"),
          daemon_({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                   "--config-file=" + (fs::path(VEYRA_SOURCE_DIR) / "tools/fake-logind/system-bus.conf").string(),
                   "--address=unix:path=" + socket_.string()},
                  {}, false) {
        if (!eventually([&] { return fs::exists(socket_); }, 5000ms)) throw std::runtime_error("dbus-daemon did not start");
    }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    fs::path socket_;
    ChildProcess daemon_;
};

class FakeLogind {
public:
    explicit FakeLogind(const PrivateSystemBus& bus)
        : child_({(bin_dir() / "veyra-fake-logind").string()}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}, true) {
        if (child_.read_line() != "ready") throw std::runtime_error("the stand-in logind did not start");
    }
    // "sleep" or "resume"; returns once the signal has left.
    void emit(const std::string& word) {
        child_.write_line(word);
        if (child_.read_line() != "sent " + word) throw std::runtime_error("the stand-in logind did not send " + word);
    }

private:
    ChildProcess child_;
};

}  // namespace veyra::test
