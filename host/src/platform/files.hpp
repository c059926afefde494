#pragma once
// Files the host writes for the user alone: the core's configuration and pid, the key-value
// store. Written whole through a temporary file beside the target, so a reader sees the old
// content or the new one, never a part.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::platform {

struct FileWriteError {
    // The step that failed: creating the temporary file, narrowing its rights, writing,
    // flushing it to disk, closing it, or renaming it over the target.
    enum class Step { create, mode, write, flush, close, replace };
    Step step = Step::create;
    int code = 0;                     // the system's error number (errno; GetLastError on Windows)
    std::filesystem::path temporary;  // the temporary file's name (already removed)

    // The system's text for the error number.
    std::string reason() const;
};

// Whether a written file must outlast a power loss, or only the end of this process. Files
// that describe a running core (its configuration, its process id) need only the latter:
// after a power loss no core runs, and the next start writes them afresh; flushing them to
// the disk would hold up every connect for as long as the disk is busy.
enum class Durability { power_loss, process_end };

// Writes `text` to `path`, readable and writable by the user alone (0600 on Linux; on Windows
// a protected access list of one entry, the user's). The temporary file is removed on every
// failure.
std::optional<FileWriteError> write_private_file(const std::filesystem::path& path, std::string_view text,
                                                 Durability durability = Durability::power_loss);

// Renames `from` to `to` unless `to` exists: an existing file there is never replaced.
// Answers the system's error number on failure (EEXIST when `to` is taken, on every system).
std::optional<int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace veyra::platform
