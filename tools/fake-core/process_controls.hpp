#pragma once
// The stand-in core's dealings with its operating system's process controls, one file per
// system: raw writes to the standard streams, requests to stop, and the request that makes
// the tunnel stale.
#include <filesystem>
#include <string>
#include <vector>

namespace fake_core {

// Standard output and error carry bytes as given: no newline translation on Windows.
void prepare_streams();

// Argument `index` of the command line as a path, and as UTF-8 text for messages. On Windows
// argv is in the ANSI code page, which cannot hold every name; the wide command line can.
std::filesystem::path argument_path(char** argv, int index);
std::string path_text(const std::filesystem::path& p);

// The process's environment as "NAME=value" entries in UTF-8, in the system's order.
std::vector<std::string> environment_entries();

// Writes all of `s` to file descriptor 1 or 2, or as much as the reader takes before it goes.
void write_all(int fd, const std::string& s);

// A request to stop (SIGTERM; on Windows a console control event: Ctrl-C, Ctrl-Break or the
// console closing) is ignored when `ignore` is set. Otherwise, with a `stop_marker`, the file is
// created and the core exits at once with status 0; without one the system's default applies.
void handle_stop_requests(bool ignore, const std::string& stop_marker);

// The tunnel goes stale on SIGUSR1; on Windows when the named event
// `Local\veyra-fake-core-stale-<pid>` is set.
void handle_stale_requests();

}  // namespace fake_core
