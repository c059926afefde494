#pragma once
// Integration fixture: a throw-away install (veyra-cmd and the stand-in core copied into a
// temporary program directory), a private app data directory, and a running veyra-cmd
// spoken to over JSON lines with answers matched by id.
//
// Every test binary that includes this header moves itself into a network namespace of its
// own before main (when it may), so its 127.0.0.1:9090 is not shared with anything else on
// the machine. Set VEYRA_TEST_HOST_NETWORK=1 to stay in the host's namespace. Windows has no
// such namespaces: there the tests share the machine's loopback, one test at a time.
//
// On Windows the host keeps its data in the RoamingAppData known folder, which no environment
// variable moves; the harness redirects the folder (the user's "User Shell Folders" entry, as
// folder redirection does) to the test's data directory for as long as a Host runs.
//
//   TempDir root;                                   // removed with everything in it
//   Install install(root.path() / "app");           // + sing-box; (dir, true, true) adds the rule set
//   Host host(install, root.path() / "data",        // XDG_DATA_HOME; extra environment optional,
//             {{"VEYRA_FAKE_CORE_DELAY", "504"}});  //   inherited by the core the host starts
//   auto r = host.call("connect", connect_args(core_config({{"totals", ...}})));
//   // r.ok / r.value (JSON) / r.err (text); host.send(...) + host.wait(id) for overlapping calls
//   StrayCore stray(path_to_a_core_copy, config_path, core_config());  // a core not started by the host
#include <boost/json.hpp>
#include <boost/asio/connect_pipe.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
// Boost 1.81's process headers name boost::optional and boost::is_convertible without
// including them on the Windows path.
#include <boost/optional.hpp>
#include <boost/type_traits/is_convertible.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#ifdef _WIN32
#include <boost/process/v2/windows/default_launcher.hpp>
#else
#include <boost/process/v2/posix/default_launcher.hpp>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <csignal>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veyra::test {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace bp = boost::process::v2;
namespace asio = boost::asio;
using namespace std::chrono_literals;

#ifdef _WIN32
inline constexpr const char* kExe = ".exe";
// A windowless console child cannot be asked to end from outside its console, so on Windows
// the host ends its core by force, and the core's clean-up runs after every stop.
inline constexpr bool kCoreIsAskedToStop = false;
#else
inline constexpr const char* kExe = "";
inline constexpr bool kCoreIsAskedToStop = true;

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
#endif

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
        std::random_device rd;
        for (int attempt = 0;; ++attempt) {
            auto candidate = fs::temp_directory_path() / (tag + "-" + std::to_string(rd() % 1000000000u));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                fs::permissions(path_, fs::perms::owner_all, ec);
                return;
            }
            if (attempt > 100) throw std::runtime_error("no temporary directory: " + ec.message());
        }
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

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

// Sends `request` (a whole HTTP/1.1 request asking Connection: close) to 127.0.0.1:`port` and
// reads the answer until the server closes. A server that never answers gives status 0 after
// `limit` instead of hanging the test.
inline HttpAnswer http_exchange(std::uint16_t port, const std::string& request,
                                std::chrono::milliseconds limit = 2000ms) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    HttpAnswer a;
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) return a;
    asio::write(s, asio::buffer(request), ec);
    std::string resp;
    asio::async_read(s, asio::dynamic_buffer(resp), [](boost::system::error_code, std::size_t) {});
    io.run_for(limit);
    if (resp.starts_with("HTTP/1.1 ")) {
        a.status = std::stoi(resp.substr(9, 3));
        auto head_end = resp.find("\r\n\r\n");
        if (head_end != std::string::npos) a.body = resp.substr(head_end + 4);
    }
    return a;
}

#ifdef _WIN32
// The process exists and has not ended.
inline bool process_alive(pid_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

// Ends the process at once, as the system's task manager would.
inline void kill_process(pid_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) return;
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
}

// The parent process's id, or 0 when the process is not found.
inline pid_t parent_of(pid_t pid) {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    pid_t parent = 0;
    for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e))
        if (e.th32ProcessID == static_cast<DWORD>(pid)) parent = static_cast<pid_t>(e.th32ParentProcessID);
    ::CloseHandle(snap);
    return parent;
}

// The program file the process runs, or an empty path.
inline fs::path executable_of(pid_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return {};
    wchar_t buf[32768];
    DWORD n = sizeof buf / sizeof buf[0];
    fs::path p = ::QueryFullProcessImageNameW(h, 0, buf, &n) ? fs::path(std::wstring(buf, n)) : fs::path();
    ::CloseHandle(h);
    return p;
}

// Something accepts connections on 127.0.0.1:`port`.
inline bool port_listening(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    return !ec;
}

// Gone for good: no process with this id, or one that has ended. Windows has no zombie to
// collect; and the record of a process killed with socket I/O still pending can outlive every
// handle under wine (the server keeps the dead thread for its unfinished I/O), so a record that
// still opens is not taken as a handle the host forgot.
inline bool process_gone(pid_t pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return ended;
}

// The running processes whose program file is `program`.
inline std::vector<pid_t> processes_of(const fs::path& program) {
    std::vector<pid_t> out;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
        const auto pid = static_cast<pid_t>(e.th32ProcessID);
        std::error_code ec;
        auto exe = executable_of(pid);
        if (!exe.empty() && fs::equivalent(exe, program, ec) && process_alive(pid)) out.push_back(pid);
    }
    ::CloseHandle(snap);
    return out;
}

// Points the user's RoamingAppData at `dir` (created, as that folder always exists), and
// back at the profile's own when the test program ends.
inline void redirect_app_data(const fs::path& dir) {
    static const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    struct Restore {
        ~Restore() {
            const std::wstring v = L"%USERPROFILE%\\AppData\\Roaming";
            ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", REG_EXPAND_SZ, v.c_str(),
                              static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
        }
    };
    static Restore restore;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::wstring v = fs::absolute(dir).wstring();
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", REG_EXPAND_SZ, v.c_str(),
                      static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}
#else
// The process exists and has not ended (zombies count as ended).
inline bool process_alive(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return false;
    char s = stat[close + 2];
    return s != 'Z' && s != 'X';
}

// Ends the process at once (SIGKILL).
inline void kill_process(pid_t pid) { ::kill(pid, SIGKILL); }

// The parent process's id, or 0 when the process is not found.
inline pid_t parent_of(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The program file the process runs, or an empty path.
inline fs::path executable_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

// A socket listens on `port` of 127.0.0.1 (read from the system's table, so nothing connects).
inline bool port_listening(std::uint16_t port) {
    char needle[32];
    std::snprintf(needle, sizeof needle, ":%04X 00000000:0000 0A", port);
    return ::access("/proc/net/tcp", R_OK) == 0 && read_file("/proc/net/tcp").find(needle) != std::string::npos;
}

// Gone for good: neither running nor left as a zombie nobody collects.
inline bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The running processes whose program file is `program`.
inline std::vector<pid_t> processes_of(const fs::path& program) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto exe = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && exe == program && process_alive(std::stoi(name))) out.push_back(std::stoi(name));
    }
    return out;
}
#endif

// A simulated installation: a program directory holding copies of veyra-cmd and (unless
// told otherwise) the stand-in core as `sing-box`, and optionally the rule-set file.
struct Install {
    explicit Install(const fs::path& dir, bool with_core = true, bool with_rule_set = false) : dir(dir) {
        fs::create_directories(dir);
        fs::copy_file(bin_dir() / (std::string("veyra-cmd") + kExe), cmd(), fs::copy_options::overwrite_existing);
        if (with_core) fs::copy_file(core_program(), core(), fs::copy_options::overwrite_existing);
        if (with_rule_set) write_file(rule_set(), "SRS\x02stand-in rule set");
    }
    // The stand-in core as built.
    static fs::path core_program() { return bin_dir() / (std::string("sing-box") + kExe); }
    fs::path cmd() const { return dir / (std::string("veyra-cmd") + kExe); }
    fs::path core() const { return dir / (std::string("sing-box") + kExe); }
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

// The environment a child gets: this process's, less the stand-in core's switches, with `env`
// added or replacing what it names. (Boost 1.81's own process_environment does not compile
// for Windows, so the launchers are given the block directly.)
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& env) {
        auto kept = [&](std::string_view name) {
            if (name.empty() || name.starts_with("VEYRA_FAKE_CORE_")) return false;
            for (auto& [k, v] : env)
                if (name == k) return false;
            return true;
        };
#ifdef _WIN32
        auto utf8 = [](std::wstring_view w) {
            std::string out(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                                                                            nullptr, 0, nullptr, nullptr)), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), static_cast<int>(out.size()),
                                  nullptr, nullptr);
            return out;
        };
        auto wide = [](std::string_view u) {
            std::wstring out(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, u.data(), static_cast<int>(u.size()), nullptr, 0)),
                             L'\0');
            ::MultiByteToWideChar(CP_UTF8, 0, u.data(), static_cast<int>(u.size()), out.data(), static_cast<int>(out.size()));
            return out;
        };
        wchar_t* current = ::GetEnvironmentStringsW();
        for (const wchar_t* e = current; *e; e += std::wcslen(e) + 1) {
            std::wstring_view entry(e);
            // Entries such as "=C:=C:\dir" name a drive's current folder; they are kept.
            auto eq = entry.find(L'=', 1);
            if (entry.starts_with(L"=") || kept(utf8(entry.substr(0, eq)))) block_.insert(block_.end(), entry.begin(), entry.end() + 1);
        }
        ::FreeEnvironmentStringsW(current);
        for (auto& [k, v] : env) {
            auto entry = wide(k + "=" + v);
            block_.insert(block_.end(), entry.begin(), entry.end());
            block_.push_back(L'\0');
        }
        block_.push_back(L'\0');
#else
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (kept(entry.substr(0, entry.find('=')))) entries_.emplace_back(entry);
        }
        for (auto& [k, v] : env) entries_.push_back(k + "=" + v);
        for (auto& e : entries_) pointers_.push_back(e.c_str());
        pointers_.push_back(nullptr);
#endif
    }

#ifdef _WIN32
    boost::system::error_code on_setup(bp::windows::default_launcher& launcher, const fs::path&, const std::wstring&) {
        launcher.environment = block_.data();
        launcher.creation_flags |= CREATE_UNICODE_ENVIRONMENT;
        return {};
    }

private:
    std::vector<wchar_t> block_;
#else
    boost::system::error_code on_setup(bp::posix::default_launcher& launcher, const fs::path&, const char* const*) {
        launcher.env = pointers_.data();
        return {};
    }

private:
    std::vector<std::string> entries_;
    std::vector<const char*> pointers_;
#endif
};

// A running veyra-cmd. Its stdin stays open until close_input() or destruction, so the
// host keeps running between calls.
class Host {
public:
    // `data_home` becomes XDG_DATA_HOME (on Windows, RoamingAppData); `env` adds or replaces
    // variables (a core started by this host inherits them, so VEYRA_FAKE_CORE_* switches work
    // here too). `stderr_file`, when given, receives the host's standard error.
    Host(const Install& install, const fs::path& data_home,
         std::vector<std::pair<std::string, std::string>> env = {}, const fs::path& stderr_file = {})
        : data_home_(data_home), to_host_(io_), from_host_(io_) {
#ifdef _WIN32
        redirect_app_data(data_home);
#endif
        env.emplace_back("XDG_DATA_HOME", data_home.string());
        ChildEnvironment child_env(env);
        // Without a file the host's standard error is this program's own.
        if (stderr_file.empty()) {
            process_.emplace(io_, install.cmd(), std::vector<std::string>{},
                             bp::process_stdio{to_host_, from_host_, {}}, child_env);
        } else {
            write_file(stderr_file, "");
            process_.emplace(io_, install.cmd(), std::vector<std::string>{},
                             bp::process_stdio{to_host_, from_host_, stderr_file}, child_env);
        }
        pid_ = static_cast<pid_t>(process_->id());
        reader_ = std::thread([this] { read_answers(); });
    }

    ~Host() {
        close_input();
        if (!wait_exit(15s)) kill_hard();
        if (reader_.joinable()) reader_.join();
        boost::system::error_code ec;
        from_host_.close(ec);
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
        boost::system::error_code ec;
        asio::write(to_host_, asio::buffer(line), ec);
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
        boost::system::error_code ec;
        to_host_.close(ec);
    }

    // Ends the host at once (SIGKILL; TerminateProcess on Windows).
    void kill_hard() {
        if (exited_) return;
        boost::system::error_code ec;
        process_->terminate(ec);
        exited_ = true;
    }

    bool wait_exit(std::chrono::milliseconds limit) {
        if (exited_) return true;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            boost::system::error_code ec;
            if (!process_->running(ec)) return exited_ = true;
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
            boost::system::error_code ec;
            auto n = from_host_.read_some(asio::buffer(chunk), ec);
            if (ec || n == 0) break;
            buf.append(chunk, n);
            for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
                std::string line = buf.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                deliver(line);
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
    asio::io_context io_;
    asio::writable_pipe to_host_;
    asio::readable_pipe from_host_;
    std::optional<bp::process> process_;
    pid_t pid_ = -1;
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
    // `run_as`, when given, is a program and its arguments that run the core in its place (for
    // example under another account) by replacing themselves with it.
    StrayCore(const fs::path& program, const fs::path& config_path, const json::object& config,
              const std::vector<std::string>& run_as = {}) {
        write_file(config_path, json::serialize(config));
        std::vector<std::string> args{"run", "-c", config_path.string()};
        fs::path launched = program;
        if (!run_as.empty()) {
            launched = run_as.front();
            args.insert(args.begin(), program.string());
            args.insert(args.begin(), run_as.begin() + 1, run_as.end());
        }
        process_.emplace(io_, launched, args, bp::process_stdio{nullptr, nullptr, nullptr});
        pid_ = static_cast<pid_t>(process_->id());
        // Collects the child as soon as it ends, so "ended" is visible as a missing process.
        reaper_ = std::thread([this] {
            boost::system::error_code ec;
            process_->wait(ec);
            reaped_ = true;
        });
    }
    ~StrayCore() {
        if (!reaped_) kill_process(pid_);
        reaper_.join();
        process_->detach();
    }
    StrayCore(const StrayCore&) = delete;
    StrayCore& operator=(const StrayCore&) = delete;
    pid_t pid() const { return pid_; }
    bool alive() const { return process_alive(pid_); }

private:
    asio::io_context io_;
    std::optional<bp::process> process_;
    pid_t pid_;
    std::atomic<bool> reaped_{false};
    std::thread reaper_;
};

}  // namespace veyra::test
