// Replacing a folder's contents entry by entry (the program folder on Windows, where the folder
// of a running program cannot be renamed): which entry moves where, and that a failure at any
// step moves everything back.
#include "platform/common/entry_swap.hpp"
#include "platform/program_files.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace veyra::platform {
namespace {

namespace fs = std::filesystem;

TEST(EntrySwap, OldEntriesGoAsideThenNewOnesComeIn) {
    const fs::path app = "app", incoming = ".app.new-x", aside = ".app.old-x";
    // The names go in unsorted and the moves come out sorted within each half. All old entries
    // leave before a new one arrives, so app/resources is free when the new resources needs that
    // place. sing-box has no successor here and goes aside all the same.
    EXPECT_EQ(entry_swap_moves(app, {"veyra-cmd", "resources", "sing-box"}, incoming, {"veyra-cmd", "resources"}, aside),
              (std::vector<EntryMove>{
                  {app / "resources", aside / "resources"},
                  {app / "sing-box", aside / "sing-box"},
                  {app / "veyra-cmd", aside / "veyra-cmd"},
                  {incoming / "resources", app / "resources"},
                  {incoming / "veyra-cmd", app / "veyra-cmd"},
              }));
    // With an empty program folder there is nothing to put aside, and only the incoming half
    // remains.
    EXPECT_EQ(entry_swap_moves(app, {}, incoming, {"veyra"}, aside),
              (std::vector<EntryMove>{{incoming / "veyra", app / "veyra"}}));
}

// Records every move asked for; the ones named in `refused` (by their source) fail.
struct Recorder {
    std::vector<EntryMove> asked;
    std::set<fs::path> refused;
    MoveEntry fn() {
        // The function holds a pointer to this Recorder, so the Recorder must outlive it and must
        // not be copied in between.
        return [this](const fs::path& from, const fs::path& to) -> std::optional<std::string> {
            // Noted before the refusal is decided, so a failed move also shows up in the list.
            asked.push_back({from, to});
            if (refused.count(from)) return "could not rename " + from.generic_string();
            return std::nullopt;
        };
    }
};

// run_entry_moves stops at the first refusal, undoes the finished moves from last to first, and
// returns the reason. The order matters: app/a has to go back to new/a before old/a can return to
// app/a.
TEST(EntrySwap, AFailureMovesBackWhatMovedLastFirst) {
    const std::vector<EntryMove> moves{{"app/a", "old/a"}, {"app/b", "old/b"}, {"new/a", "app/a"}, {"new/b", "app/b"}};
    struct Case {
        const char* name;
        std::set<fs::path> refused;
        std::vector<EntryMove> asked;
        std::optional<std::string> answer;
    };
    // When new/b is refused, three moves are done, so four requests are followed by three reversed
    // ones. In the last row the return of old/b is refused as well: the undoing still goes on to
    // old/a, and app/b, the place left unfilled, is added to the answer.
    const Case cases[] = {
        {"nothing fails", {}, moves, std::nullopt},
        {"the first move", {"app/a"}, {moves[0]}, "could not rename app/a"},
        {"an old entry in the middle", {"app/b"}, {moves[0], moves[1], {"old/a", "app/a"}}, "could not rename app/b"},
        {"a new entry in the middle",
         {"new/b"},
         {moves[0], moves[1], moves[2], moves[3], {"app/a", "new/a"}, {"old/b", "app/b"}, {"old/a", "app/a"}},
         "could not rename new/b"},
        {"a move back fails too",
         {"new/b", "old/b"},
         {moves[0], moves[1], moves[2], moves[3], {"app/a", "new/a"}, {"old/b", "app/b"}, {"old/a", "app/a"}},
         "could not rename new/b; не удалось вернуть на место: app/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r{{}, c.refused};
        auto answer = run_entry_moves(moves, r.fn());
        EXPECT_EQ(r.asked, c.asked);
        // The expected texts use forward slashes, while paths in the answer may carry the system's
        // own separator.
        if (answer) std::replace(answer->begin(), answer->end(), '\\', '/');
        EXPECT_EQ(answer, c.answer);
    }
}

// Real folders: the program folder, the staged new version, the empty folder aside.
class EntrySwapOnDisk : public ::testing::Test {
protected:
    // Declared before the paths because they are built from it. All three folders share this
    // parent, so a rename between them stays on one volume.
    test::ScratchDir root{"veyra-swap-"};
    fs::path app = root.path() / "app", staged = root.path() / ".app.new-abcdef", aside = root.path() / ".app.old-abcdef";
    using Tree = std::map<std::string, std::string>;  // relative name → contents ("/" for a folder)

    // The two versions differ on purpose: resources and veyra-cmd are in both, sing-box only in
    // the old one, notes.txt only in the new one. The folder aside must exist and be empty before
    // a swap.
    void SetUp() override {
        lay(app, {{"veyra-cmd", "old program"}, {"sing-box", "old core"}, {"resources", "/"},
                  {"resources/geoip-ru.srs", "old rules"}});
        lay(staged, {{"veyra-cmd", "new program"}, {"resources", "/"}, {"resources/geoip-ru.srs", "new rules"},
                     {"notes.txt", "new"}});
        fs::create_directories(aside);
    }
    static void lay(const fs::path& dir, const Tree& tree) {
        fs::create_directories(dir);
        // The map is sorted, so "resources" comes before "resources/geoip-ru.srs" and the folder
        // exists by the time its file is written.
        for (const auto& [name, text] : tree) {
            if (text == "/") fs::create_directories(dir / name);
            else std::ofstream(dir / name, std::ios::binary) << text;
        }
    }
    // Names are relative to dir, so the same contents give equal trees wherever they lie, and a
    // moved folder can be compared with its earlier snapshot. Folders are entries too, so a lost
    // empty folder would be noticed.
    static Tree tree_of(const fs::path& dir) {
        Tree out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const auto name = fs::relative(e.path(), dir).generic_string();
            if (e.is_directory()) {
                out[name] = "/";
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            out[name] = ss.str();
        }
        return out;
    }
};

TEST_F(EntrySwapOnDisk, TheNewVersionInPlaceAndTheOldOneAside) {
    const auto before_app = tree_of(app), before_staged = tree_of(staged);
    ASSERT_EQ(swap_entries(app, staged, aside, rename_path), std::nullopt);
    EXPECT_EQ(tree_of(app), before_staged);
    EXPECT_EQ(tree_of(aside), before_app);
    // Only the entries move; the staged folder itself stays behind, empty.
    EXPECT_TRUE(fs::is_empty(staged));
}

TEST_F(EntrySwapOnDisk, AFailureAtAnyStepLeavesBothFoldersAsTheyWere) {
    const auto before_app = tree_of(app), before_staged = tree_of(staged);
    // Only top-level entries count: resources moves as a whole, together with the file in it.
    const std::size_t steps = 3 + 3;  // three old entries aside, three new ones in
    // The rounds share the same folders, so each one relies on the previous round having put
    // everything back.
    for (std::size_t failing = 0; failing < steps; ++failing) {
        SCOPED_TRACE("failing step " + std::to_string(failing));
        std::size_t calls = 0;
        // The calls after the failing one are the moves back, made for real.
        auto move = [&](const fs::path& from, const fs::path& to) -> std::optional<std::string> {
            // True for exactly one call. With failing at 3, the three old entries are already
            // aside, the first new one is refused, and calls 4 to 6 bring the old ones back.
            if (calls++ == failing) return std::string("refused");
            return rename_path(from, to);
        };
        auto err = swap_entries(app, staged, aside, move);
        ASSERT_TRUE(err.has_value());
        // The bare reason, with nothing added to it, also shows that no move back failed.
        EXPECT_EQ(*err, "refused");
        EXPECT_EQ(tree_of(app), before_app);
        EXPECT_EQ(tree_of(staged), before_staged);
        EXPECT_TRUE(fs::is_empty(aside));
    }
}

}  // namespace
}  // namespace veyra::platform
