#pragma once
// Integration fixture: a throw-away install (veyra-cmd and the stand-in core copied into a
// temporary program directory), a private app data directory, and a running veyra-cmd
// spoken to over JSON lines with answers matched by id.
//
// Every test binary that includes this header moves itself into a network namespace of its
// own before main (when it may), so its 127.0.0.1:9090 is not shared with anything else on
// the machine. Set VEYRA_TEST_HOST_NETWORK=1 to stay in the host's namespace.
//
//   TempDir root;                                   // removed with everything in it
//   Install install(root.path() / "app");           // + sing-box; (dir, true, true) adds the rule set
//   Host host(install, root.path() / "data",        // XDG_DATA_HOME; extra environment optional,
//             {{"VEYRA_FAKE_CORE_DELAY", "504"}});  //   inherited by the core the host starts
//   auto r = host.call("connect", connect_args(core_config({{"totals", ...}})));
//   // r.ok / r.value (JSON) / r.err (text); host.send(...) + host.wait(id) for overlapping calls
//   StrayCore stray(path_to_a_core_copy, config_path, core_config());  // a core not started by the host
#include <boost/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <net/if.h>
#include <optional>
#include <random>
#include <set>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace veyra::test {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

inline bool isolate_network() {
    if (const char* v = std::getenv("VEYRA_TEST_HOST_NETWORK"); v && *v == '1') return false;
    if (::unshare(CLONE_NEWNET) != 0) return false;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP;
        ::ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    ::close(s);
    return true;
}
// Runs before main, while the process has a single thread (the namespace is per thread).
inline const bool kNetworkIsolated = isolate_network();

inline fs::path bin_dir() { return fs::path(VEYRA_BIN_DIR); }

// Polls `pred` until it holds or `limit` passes; answers its last value.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

class TempDir {
public:
    explicit TempDir(const std::string& tag = "veyra-it") {
        std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The process exists and has not ended (zombies count as ended).
inline bool process_alive(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return false;
    char s = stat[close + 2];
    return s != 'Z' && s != 'X';
}

// A simulated installation: a program directory holding copies of veyra-cmd and (unless
// told otherwise) the stand-in core as `sing-box`, and optionally the rule-set file.
struct Install {
    explicit Install(const fs::path& dir, bool with_core = true, bool with_rule_set = false) : dir(dir) {
        fs::create_directories(dir);
        fs::copy_file(bin_dir() / "veyra-cmd", cmd(), fs::copy_options::overwrite_existing);
        if (with_core) fs::copy_file(bin_dir() / "sing-box", core(), fs::copy_options::overwrite_existing);
        if (with_rule_set) write_file(rule_set(), "SRS\x02stand-in rule set");
    }
    fs::path cmd() const { return dir / "veyra-cmd"; }
    fs::path core() const { return dir / "sing-box"; }
    fs::path rule_set() const { return dir / "resources" / "geoip-ru.srs"; }
    fs::path dir;
};

struct Answer {
    bool ok = false;
    json::value value;  // the answer when ok
    std::string err;    // the error text otherwise
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return a.ok ? os << "ok " << json::serialize(a.value) : os << "err " << a.err;
}

// A running veyra-cmd. Its stdin stays open until close_input() or destruction, so the
// host keeps running between calls.
class Host {
public:
    // `data_home` becomes XDG_DATA_HOME; `env` adds or replaces variables (a core started by
    // this host inherits them, so VEYRA_FAKE_CORE_* switches work here too).
    // `stderr_file`, when given, receives the host's standard error.
    Host(const Install& install, const fs::path& data_home,
         std::vector<std::pair<std::string, std::string>> env = {}, const fs::path& stderr_file = {})
        : data_home_(data_home) {
        env.emplace_back("XDG_DATA_HOME", data_home.string());
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            auto name = entry.substr(0, entry.find('='));
            bool replaced = name.starts_with("VEYRA_FAKE_CORE_");
            for (auto& [k, v] : env) replaced = replaced || name == k;
            if (!replaced) envs.emplace_back(entry);
        }
        for (auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envs) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = install.cmd().string();
        char* argv[] = {program.data(), nullptr};

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string err_path = stderr_file.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (!err_path.empty()) {
                int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (err >= 0) ::dup2(err, 2);
            }
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_host_ = in[1];
        from_host_ = out[0];
        reader_ = std::thread([this] { read_answers(); });
    }

    ~Host() {
        close_input();
        if (!wait_exit(15s)) {
            ::kill(pid_, SIGKILL);
            wait_exit(5s);
        }
        if (reader_.joinable()) reader_.join();
        ::close(from_host_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    pid_t pid() const { return pid_; }
    fs::path app_data() const { return data_home_ / "com.korrin.vpn.client.desktop"; }

    // Sends one request and answers its id without waiting.
    std::int64_t send(std::string_view cmd, json::object args = {}) {
        std::int64_t id;
        {
            std::lock_guard lk(m_);
            id = ++next_id_;
        }
        json::object req{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
        send_raw(json::serialize(req));
        return id;
    }

    void send_raw(std::string line) {
        line.push_back('\n');
        std::size_t done = 0;
        while (done < line.size()) {
            auto n = ::write(to_host_, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    Answer wait(std::int64_t id, std::chrono::milliseconds limit = 20000ms) {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, limit, [&] { return answers_.count(id) > 0; }))
            return Answer{false, nullptr, "<no answer within the time limit>"};
        auto a = answers_.at(id);
        answers_.erase(id);
        return a;
    }

    Answer call(std::string_view cmd, json::object args = {}, std::chrono::milliseconds limit = 20000ms) {
        return wait(send(cmd, std::move(args)), limit);
    }

    void close_input() {
        if (to_host_ >= 0) ::close(to_host_);
        to_host_ = -1;
    }

    void kill_hard() { ::kill(pid_, SIGKILL); }

    bool wait_exit(std::chrono::milliseconds limit) {
        if (exited_) return true;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return exited_ = true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Lines veyra-cmd wrote that were not answers with an id (malformed-request replies).
    std::vector<std::string> stray_lines() {
        std::lock_guard lk(m_);
        return stray_;
    }

private:
    void read_answers() {
        std::string buf;
        char chunk[4096];
        for (;;) {
            auto n = ::read(from_host_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
                deliver(buf.substr(0, nl));
                buf.erase(0, nl + 1);
            }
        }
    }

    void deliver(const std::string& line) {
        std::error_code ec;
        auto v = json::parse(line, ec);
        std::lock_guard lk(m_);
        const json::object* o = ec ? nullptr : v.if_object();
        const json::value* id = o ? o->if_contains("id") : nullptr;
        if (!id || !id->is_int64()) {
            stray_.push_back(line);
            return;
        }
        Answer a;
        if (auto* ok = o->if_contains("ok")) a = Answer{true, *ok, {}};
        else if (auto* err = o->if_contains("err"); err && err->is_string()) a = Answer{false, nullptr, std::string(err->get_string())};
        answers_[id->get_int64()] = std::move(a);
        cv_.notify_all();
    }

    fs::path data_home_;
    pid_t pid_ = -1;
    int to_host_ = -1;
    int from_host_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::int64_t next_id_ = 0;
    std::map<std::int64_t, Answer> answers_;
    std::vector<std::string> stray_;
};

// A configuration document like the front end's: controller on 127.0.0.1:9090 with the
// secret placeholder, a rule-set reference, plus the stand-in core's switches.
inline json::object core_config(json::object fake_core = {}) {
    auto doc = json::parse(R"({
        "log":{"level":"fatal"},
        "inbounds":[{"type":"tun","tag":"tun-in","route_exclude_address_set":["geoip-ru"],"auto_route":true}],
        "outbounds":[{"type":"direct","tag":"direct"}],
        "route":{"rules":[{"action":"sniff"},{"rule_set":["geoip-ru"],"outbound":"direct"},
                          {"ip_is_private":true,"outbound":"direct"}],
                 "rule_set":[{"type":"local","tag":"geoip-ru","format":"binary","path":"__GEOIP_RU_PATH__"}],
                 "final":"direct"},
        "experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"__CLASH_API_SECRET__"}}
    })").as_object();
    if (!fake_core.empty()) doc["fake_core"] = std::move(fake_core);
    return doc;
}

inline json::object connect_args(const json::object& config, std::optional<bool> reset = std::nullopt) {
    json::object args{{"configJson", json::serialize(config)}};
    if (reset) args["resetDiagnostics"] = *reset;
    return args;
}

// A core process started directly by the test, standing for one left behind by another run.
class StrayCore {
public:
    StrayCore(const fs::path& program, const fs::path& config_path, const json::object& config) {
        write_file(config_path, json::serialize(config));
        std::string prog = program.string(), cfg = config_path.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(prog.c_str(), prog.c_str(), "run", "-c", cfg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Reaps the child as soon as it ends, so "ended" is visible as a missing process.
        reaper_ = std::thread([this] {
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        });
    }
    ~StrayCore() {
        if (!reaped_) ::kill(pid_, SIGKILL);
        reaper_.join();
    }
    StrayCore(const StrayCore&) = delete;
    StrayCore& operator=(const StrayCore&) = delete;
    pid_t pid() const { return pid_; }
    bool alive() const { return process_alive(pid_); }

private:
    pid_t pid_;
    std::atomic<bool> reaped_{false};
    std::thread reaper_;
};

}  // namespace veyra::test
