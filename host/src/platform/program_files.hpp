#pragma once
// File operations on the program's own directory, for replacing it with a newer version:
// the swap is done with renames, so the running version stays whole until the last step.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace veyra::platform {

// The running executable as it was when the process started, before anything moved it.
const std::filesystem::path& program_path();

// Whether this process may add, rename and remove entries in the directory.
bool directory_writable(const std::filesystem::path& dir);

// A new empty directory inside `parent` named `prefix` plus six random characters, readable
// by the user alone until its contents are ready.
std::variant<std::filesystem::path, std::string> make_temp_dir(const std::filesystem::path& parent,
                                                               std::string_view prefix);

// Renames a file or directory; a directory may replace an empty directory. nullopt on success.
std::optional<std::string> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts what `staging` holds in place of what `program_dir` holds, the old contents going into
// the empty directory `aside` (beside both, on the same volume). On failure the program
// directory is as it was. On success `staging` is gone or empty, and `aside` may hold the
// running program's file, which Windows does not let anyone remove until the program ends.
std::optional<std::string> swap_program_dir(const std::filesystem::path& program_dir,
                                            const std::filesystem::path& staging, const std::filesystem::path& aside);

// Sets permission bits (0755 for programs and directories, 0644 for data). nullopt on success.
// Nothing to do on Windows, which has no such bits.
std::optional<std::string> set_mode(const std::filesystem::path& path, unsigned mode);

// Creates a symbolic link at `link` holding `target` as written. nullopt on success; on
// Windows always the reason packages there hold no links.
std::optional<std::string> make_symlink(const std::string& target, const std::filesystem::path& link);

// Removes a directory tree; errors ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace veyra::platform
