#pragma once
// Process control behind the platform seam: spawning the core with a parent-death guard,
// liveness, forced termination, and the listing of running cores for the stale-core search.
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

// A started child. The descriptors are owned by the caller: close them when done.
struct SpawnedProcess {
    std::uint32_t pid = 0;
    int pidfd = -1;       // refers to this very process even after its id is reused
    int stdout_fd = -1;   // read ends of the child's output pipes
    int stderr_fd = -1;
};

// Starts the program with standard input on /dev/null and both output streams on pipes.
// The child is killed when the spawning thread's process ends (parent-death signal).
// Answers the reason as text on failure (including a failed exec in the child).
std::variant<SpawnedProcess, std::string> spawn_process(const SpawnRequest& req);

// Calls on a spawned child through its process descriptor (-1: none, then by id).
// SIGKILL: true when the signal went out or the process had already ended.
bool kill_child(int pidfd, std::uint32_t pid);
// Asks the child to end by itself (SIGTERM), so that it can undo what it set up: true when
// the request went out or the process had already ended.
bool ask_child_to_end(int pidfd, std::uint32_t pid);
// Whether the child has ended (a zombie counts as ended).
bool child_ended(int pidfd, std::uint32_t pid);
// Collects an ended child's exit status; true when it has ended (or is not ours to collect).
bool reap_child(std::uint32_t pid);
// A close-on-exec copy of a descriptor, or -1.
int duplicate_descriptor(int fd);
void close_descriptor(int fd);

// The process exists and has not ended (a zombie counts as ended).
bool is_pid_alive(std::uint32_t pid);

// SIGKILL, then wait (bounded, about two seconds) until the process is gone. Errors ignored.
void kill_pid(std::uint32_t pid);

// One running process whose executable is named `sing-box`.
struct CoreProcess {
    std::uint32_t pid = 0;
    bool owns_port = false;  // holds the listening socket of the controller port
    std::string path;        // executable path; empty when it cannot be read
};

// Every running `sing-box` (zombies left out), in ascending pid order, with port ownership
// for `port`.
std::vector<CoreProcess> list_core_processes(std::uint16_t port);

// The directory of the running executable as text, or "" when it cannot be determined.
std::string program_dir_text();

// Fills the buffer from the system's random generator (getrandom, then /dev/urandom).
bool system_random(void* buf, std::size_t len);

// This process's id.
std::uint32_t current_pid();

// Replaces this process (same id and standard streams) with a fresh run of the executable
// this process was started from — after an update, the new version that now lies at that
// path — given `args` (the program name first). Returns only when that failed, with the reason.
std::string restart_self(const std::vector<std::string>& args);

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
}  // namespace procfs

}  // namespace veyra::platform
