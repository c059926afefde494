#pragma once
// Replacing what a folder holds entry by entry, for systems where the folder itself cannot be
// renamed while a file in it is open (Windows, while the program in it runs). A running
// program's file can still be renamed there, so the folder's entries are moved aside one by
// one and the new ones moved in; a failure moves back what moved, last first.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veyra::platform {

struct EntryMove {
    std::filesystem::path from;
    std::filesystem::path to;
    bool operator==(const EntryMove&) const = default;
};

// Moves the names of `target` into the empty folder `aside`, then the names of `incoming`
// into `target`. Each list is taken in name order, so a run is the same every time.
std::vector<EntryMove> entry_swap_moves(const std::filesystem::path& target,
                                        std::vector<std::filesystem::path> target_names,
                                        const std::filesystem::path& incoming,
                                        std::vector<std::filesystem::path> incoming_names,
                                        const std::filesystem::path& aside);

// Renames `from` to `to`; nullopt on success, the reason otherwise.
using MoveEntry = std::function<std::optional<std::string>(const std::filesystem::path& from,
                                                           const std::filesystem::path& to)>;

// Makes the moves in order. When one fails, the ones made are moved back, last first, and the
// failure is answered, naming whatever could not be moved back (then the old entries that
// are not in place lie where the moves left them, and nothing is removed).
std::optional<std::string> run_entry_moves(const std::vector<EntryMove>& moves, const MoveEntry& move);

// The moves of entry_swap_moves for the folders as they are on disk, made with `move`. On
// success `incoming` is left empty and `aside` holds the old entries.
std::optional<std::string> swap_entries(const std::filesystem::path& target, const std::filesystem::path& incoming,
                                        const std::filesystem::path& aside, const MoveEntry& move);

}  // namespace veyra::platform
