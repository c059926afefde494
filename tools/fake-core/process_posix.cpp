/*
 * Implements the process controls with POSIX signals and raw descriptors. A SIGTERM is ignored,
 * leaves a marker file and exits, or keeps its default action; SIGUSR1 makes the tunnel stale.
 */
#include "process_controls.hpp"

#include "controller.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

extern char** environ;

namespace fake_core {

namespace {

// Set once before the handler is installed; the handler only reads it.
char g_stop_marker[4096];

// Uses only open, close and _exit, which are async-signal-safe; streams or allocation could
// deadlock here. The exit status is 0 even if the marker cannot be created.
void on_stop_request(int) {
    int fd = ::open(g_stop_marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::_exit(0);
}

}  // namespace

void prepare_streams() {}

std::vector<std::string> environment_entries() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

std::filesystem::path argument_path(char** argv, int index) { return argv[index]; }
std::string path_text(const std::filesystem::path& p) { return p.string(); }

void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // write may take only part: if 60 of 100 bytes go, the next round sends the other 40.
        auto n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void handle_stop_requests(bool ignore, const std::string& stop_marker) {
    if (ignore) {
        std::signal(SIGTERM, SIG_IGN);
    } else if (!stop_marker.empty() && stop_marker.size() < sizeof g_stop_marker) {
        // Copied with its terminator before the handler is installed, which is why the size must
        // stay below the buffer's.
        std::memcpy(g_stop_marker, stop_marker.c_str(), stop_marker.size() + 1);
        std::signal(SIGTERM, on_stop_request);
    }
}

void handle_stale_requests() {
    std::signal(SIGUSR1, [](int) { make_tunnel_stale(); });
}

}  // namespace fake_core
