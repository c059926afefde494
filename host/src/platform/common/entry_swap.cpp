/*
 * Replaces a folder's contents by planning every rename first, then carrying the plan out through
 * the caller's move function. Both folders are listed before anything moves, so an unreadable one
 * fails with nothing changed.
 */
#include "platform/common/entry_swap.hpp"

#include "platform/paths.hpp"

#include <algorithm>

namespace veyra::platform {

namespace fs = std::filesystem;

std::vector<EntryMove> entry_swap_moves(const fs::path& target, std::vector<fs::path> target_names,
                                        const fs::path& incoming, std::vector<fs::path> incoming_names,
                                        const fs::path& aside) {
    std::sort(target_names.begin(), target_names.end());
    std::sort(incoming_names.begin(), incoming_names.end());
    std::vector<EntryMove> moves;
    // Old entries must leave first, as a new one may bear the same name: target/a goes to aside/a
    // before incoming/a becomes target/a.
    for (const auto& name : target_names) moves.push_back({target / name, aside / name});
    for (const auto& name : incoming_names) moves.push_back({incoming / name, target / name});
    return moves;
}

std::optional<std::string> run_entry_moves(const std::vector<EntryMove>& moves, const MoveEntry& move) {
    for (std::size_t done = 0; done < moves.size(); ++done) {
        auto failure = move(moves[done].from, moves[done].to);
        if (!failure) continue;
        std::string stuck;
        // Starts below the failed move: a failure at index 2 undoes 1, then 0, so new entries free
        // their names before old ones return.
        for (std::size_t i = done; i-- > 0;) {
            // No value means the undo worked; a failed one is noted and the rest are still tried.
            if (!move(moves[i].to, moves[i].from)) continue;
            stuck += (stuck.empty() ? "" : ", ") + path_text(moves[i].from);
        }
        if (!stuck.empty()) *failure += "; не удалось вернуть на место: " + stuck;
        return failure;
    }
    return std::nullopt;
}

namespace {

std::optional<std::vector<fs::path>> names_in(const fs::path& dir, std::string& why) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    // An error partway drops the names read so far, so a partial list never reaches the plan.
    if (!ec) return names;
    why = "не удалось прочитать папку " + path_text(dir) + ": " + ec.message();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> swap_entries(const fs::path& target, const fs::path& incoming, const fs::path& aside,
                                        const MoveEntry& move) {
    std::string why;
    auto old_names = names_in(target, why);
    if (!old_names) return why;
    auto new_names = names_in(incoming, why);
    if (!new_names) return why;
    return run_entry_moves(entry_swap_moves(target, std::move(*old_names), incoming, std::move(*new_names), aside),
                           move);
}

}  // namespace veyra::platform
