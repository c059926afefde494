/*
 * Finds running cores by walking /proc, and tells for each whether another user runs it and
 * whether it holds the given port. The procfs functions only parse text; the scan below reads the
 * files and links and hands them over. Port and process are joined by a socket inode: the TCP
 * tables give the listener's inode, and a process with a descriptor link to it is the holder.
 * Processes may end during the walk, so an unreadable file counts as empty text and an unreadable
 * link as no match.
 */
#include "platform/process.hpp"

#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace veyra::platform {

namespace fs = std::filesystem;

namespace procfs {

namespace {
constexpr char kListen[] = "0A";

// Runs of blanks count as one separator, so no field is empty. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

template <class T>
std::optional<T> parse_number(std::string_view s, int base) {
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // from_chars stops at the first character that is no digit, so the end check is what rejects
    // text such as "12x".
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}
}  // namespace

// Uses three columns: 1 is the local address, 3 the state and 9 the inode. With "0100007F:1F90" in
// column 1, the part after the colon is hexadecimal 1F90, which matches port 8080.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
    std::vector<std::uint64_t> out;
    std::size_t pos = table.find('\n');  // the first line is the column header
    while (pos != std::string_view::npos && pos < table.size()) {
        std::size_t end = table.find('\n', pos + 1);
        auto line = table.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
        // Stays on the newline, since the next round starts one past it; npos after an
        // unterminated last line ends the loop.
        pos = end;
        auto f = fields(line);
        if (f.size() < 10 || f[3] != kListen) continue;
        auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        auto p = parse_number<std::uint32_t>(f[1].substr(colon + 1), 16);
        if (!p || *p != port) continue;
        auto inode = parse_number<std::uint64_t>(f[9], 10);
        if (inode && *inode != 0) out.push_back(*inode);
    }
    return out;
}

std::optional<std::uint64_t> socket_inode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    // The prefix has 8 characters, so the shortest link accepted has 10, as in "socket:[7]".
    if (link.size() < prefix.size() + 2 || link.substr(0, prefix.size()) != prefix || link.back() != ']')
        return std::nullopt;
    return parse_number<std::uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1), 10);
}

std::optional<char> stat_state(std::string_view stat) {
    // The command name may itself hold ") ", so the last parenthesis ends it.
    auto close = stat.rfind(')');
    // For "12 (a) b) S 1" the last parenthesis is the one after b, and the state two places on is
    // S.
    if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ') return std::nullopt;
    return stat[close + 2];
}

std::string_view strip_deleted(std::string_view exe) {
    constexpr std::string_view mark = " (deleted)";
    if (exe.size() > mark.size() && exe.substr(exe.size() - mark.size()) == mark)
        return exe.substr(0, exe.size() - mark.size());
    return exe;
}

std::optional<std::uint32_t> status_real_uid(std::string_view status) {
    constexpr std::string_view key = "Uid:";
    for (std::size_t pos = 0; pos < status.size();) {
        // Without a final newline find gives npos; the clamp keeps end at the text's size, and pos
        // then steps past it and stops the loop.
        const auto end = std::min(status.find('\n', pos), status.size());
        const auto line = status.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with(key)) continue;
        auto f = fields(line.substr(key.size()));
        if (f.empty()) return std::nullopt;
        // The line lists the real, effective, saved and file system ids in that order, so the
        // first is the real one.
        return parse_number<std::uint32_t>(f[0], 10);
    }
    return std::nullopt;
}

// Arguments are separated by NUL bytes; with none present, find gives npos and the whole text is
// returned.
std::string_view cmdline_program(std::string_view cmdline) { return cmdline.substr(0, cmdline.find('\0')); }

}  // namespace procfs

namespace {

// Also compared with comm, which the kernel cuts to 15 characters: a longer name would not match
// where the executable link is unreadable.
constexpr std::string_view kCoreName = kCoreExecutableName;

std::string read_small_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::uint64_t> first_listening_inode(std::uint16_t port) {
    // The IPv6 table is consulted only when the IPv4 one shows no listener on the port.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto inodes = procfs::listening_inodes(read_small_file(table), port);
        if (!inodes.empty()) return inodes.front();
    }
    return std::nullopt;
}

bool holds_socket(const fs::path& proc_dir, std::uint64_t inode) {
    std::error_code ec;
    // If the descriptor directory may not be read, ec is set at once and the answer is false, so
    // the port stays unclaimed for that process.
    for (fs::directory_iterator it(proc_dir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        auto link = fs::read_symlink(it->path(), lec);
        // A descriptor may be closed between listing and reading it; the others still need
        // checking.
        if (lec) continue;
        auto got = procfs::socket_inode(link.native());
        if (got && *got == inode) return true;
    }
    return false;
}

std::string user_name(std::uint32_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // An account without a database entry is shown by number, for example "uid 1000".
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

std::vector<CoreProcess> list_core_processes(std::uint16_t port) {
    std::vector<CoreProcess> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        std::uint32_t pid = 0;
        auto [p, pec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only names that are numbers throughout are processes; entries such as "self" or "net"
        // drop out here.
        if (pec != std::errc{} || p != name.data() + name.size()) continue;

        std::error_code lec;
        auto exe = fs::read_symlink(it->path() / "exe", lec);
        std::string path;
        std::string image;
        if (!lec) {
            path = std::string(procfs::strip_deleted(exe.native()));
            image = fs::path(path).filename().native();
        } else {
            // Another user's process, or one that gained a capability: its executable link is
            // unreadable, its name and command line are not.
            image = read_small_file(it->path() / "comm");
            while (!image.empty() && (image.back() == '\n' || image.back() == ' ')) image.pop_back();
            if (image == kCoreName) path = std::string(procfs::cmdline_program(read_small_file(it->path() / "cmdline")));
        }
        // An ended process waiting to be reaped is no longer running.
        if (image != kCoreName || !is_pid_alive(pid)) continue;
        CoreProcess core{pid, false, std::move(path)};
        // The real id: the core of a user who ran it with rights gained from its file is still theirs.
        const auto uid = procfs::status_real_uid(read_small_file(it->path() / "status"));
        // An unreadable status leaves other_user false, so the process is then listed as if it
        // were this user's.
        if (uid && *uid != ::getuid()) {
            core.other_user = true;
            core.user = user_name(*uid);
        }
        out.push_back(std::move(core));
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    // The tables are read once, after the walk, and the one inode found is tested against every
    // core listed.
    if (auto inode = first_listening_inode(port)) {
        for (auto& c : out) c.owns_port = holds_socket(fs::path("/proc") / std::to_string(c.pid), *inode);
    }
    return out;
}

std::string program_dir_text() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    auto dir = fs::path(std::string(procfs::strip_deleted(exe.native()))).parent_path();
    return dir.native();
}

}  // namespace veyra::platform
