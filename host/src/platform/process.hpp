#pragma once
// Process control behind the platform seam: spawning the core so that it cannot outlive the
// host, liveness, forced termination, and the listing of running cores for the stale-core search.
#include "platform/native_handle.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veyra::platform {

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    // Variables to set (or replace) in the inherited environment.
    std::vector<std::pair<std::string, std::string>> env_overrides;
};

// A started child. The handles are owned by the caller: close them when done.
struct SpawnedProcess {
    std::uint32_t pid = 0;
    NativeHandle process = kNoHandle;      // refers to this very process even after its id is reused
    NativeHandle stdout_pipe = kNoHandle;  // read ends of the child's output pipes
    NativeHandle stderr_pipe = kNoHandle;
};

// Starts the program with standard input on the null device and both output streams on
// pipes, without a window of its own. The child cannot outlive this process: on Linux a
// parent-death signal, on Windows a kill-on-close job object. Answers the reason as text on
// failure (including a program that could not be started).
std::variant<SpawnedProcess, std::string> spawn_process(const SpawnRequest& req);

// Calls on a spawned child through its process handle (kNoHandle: none, then by id).
// Forced end: true when it went out or the process had already ended.
bool kill_child(NativeHandle process, std::uint32_t pid);
// Asks the child to end by itself, so that it can undo what it set up: true when the request
// went out or the process had already ended; false where the system has no such request.
bool ask_child_to_end(NativeHandle process, std::uint32_t pid);
// Whether the child has ended (a zombie counts as ended).
bool child_ended(NativeHandle process, std::uint32_t pid);
// Collects an ended child's exit status; true when it has ended (or is not ours to collect).
bool reap_child(std::uint32_t pid);
// Collects an ended child's exit status and answers its exit code (on Linux, 128 plus the
// signal that ended it); nullopt while it runs, or when its status was already collected.
std::optional<int> collect_exit_code(NativeHandle process, std::uint32_t pid);
// A copy of a handle that no child inherits, or kNoHandle.
NativeHandle duplicate_handle(NativeHandle handle);
void close_handle(NativeHandle handle);

// The process exists and has not ended (a zombie counts as ended).
bool is_pid_alive(std::uint32_t pid);

// Ends the process by force, then waits (bounded, about two seconds) until it is gone.
// Errors ignored.
void kill_pid(std::uint32_t pid);

// One running process whose executable is the core's.
struct CoreProcess {
    std::uint32_t pid = 0;
    bool owns_port = false;  // holds the listening socket of the controller port
    std::string path;        // executable path; empty when it cannot be read
    // Another user's core (on Linux: a real user id other than this process's). Its tunnel
    // is not this user's to end; Windows lists none.
    bool other_user = false;
    std::string user;  // that user's name, or "uid N" without an account; empty for one's own
};

// Every running core (zombies left out), in ascending pid order, with port ownership for
// `port` (the first process listening on it, IPv4 before IPv6).
std::vector<CoreProcess> list_core_processes(std::uint16_t port);

// The directory of the running executable as text, or "" when it cannot be determined.
std::string program_dir_text();

// Fills the buffer from the system's random generator (getrandom, then /dev/urandom;
// BCryptGenRandom on Windows).
bool system_random(void* buf, std::size_t len);

// This process's id.
std::uint32_t current_pid();

// This process's arguments as UTF-8 text, the program name first: argv itself on Linux; on
// Windows read again from the wide command line, since argv there is in the ANSI code page.
std::vector<std::string> program_arguments(int argc, char** argv);

// Replaces this process with a fresh run of the executable this process was started from —
// after an update, the new version that now lies at that path — given `args` (the program
// name first), on the same standard streams. On Linux the same process (exec); Windows has no
// exec, so there the new process is started and this one ends. Returns only when that
// failed, with the reason.
std::string restart_self(const std::vector<std::string>& args);

#ifdef __linux__
// Pure helpers of the Linux listing, exposed for tests.
namespace procfs {
// Socket inodes of sockets in LISTEN state on `port`, in file order, from the text of
// /proc/net/tcp or /proc/net/tcp6.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port);
// The inode of a descriptor link text "socket:[12345]"; nullopt for anything else.
std::optional<std::uint64_t> socket_inode(std::string_view link);
// The state letter of /proc/<pid>/stat text (the field after the command in parentheses).
std::optional<char> stat_state(std::string_view stat);
// An executable link without the " (deleted)" mark a replaced file leaves behind.
std::string_view strip_deleted(std::string_view exe);
// The real user id of /proc/<pid>/status text (the first number of its "Uid:" line).
std::optional<std::uint32_t> status_real_uid(std::string_view status);
// The program named first in /proc/<pid>/cmdline text (arguments separated by NUL bytes).
// A core that gained a capability when it started cannot be inspected, not even by its own
// user: its executable link is unreadable, its command line is not.
std::string_view cmdline_program(std::string_view cmdline);
}  // namespace procfs
#endif

}  // namespace veyra::platform
