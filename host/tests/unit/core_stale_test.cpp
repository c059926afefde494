/*
 * Tables of invented processes drive two decisions, so no real process is looked up or ended.
 * is_stale_core judges one process from its port, the pid on file and the program folder.
 * other_users_core_refusal goes through a whole list and returns a text when another user's
 * process stands in the way, or nothing. In these rows a process marked as another user's is not
 * stale whichever rule it meets; it can only lead to the refusal.
 */
#include "core/stale_cores.hpp"

#include <gtest/gtest.h>

namespace veyra {
namespace {

TEST(StaleCore, RulesInOrder) {
    struct Case {
        const char* name;
        platform::CoreProcess p;
        // Empty when there is no recorded pid to compare. A pid that differs, such as 11 against
        // process 12, doesn't make the process stale.
        std::optional<std::uint32_t> pid_file;
        const char* program_dir;
        bool stale;
    };
    // Each rule has a row in which it alone applies: process 10 lies in /elsewhere with no
    // recorded pid, so only the port can make it stale.
    const Case cases[] = {
        {"owns the port", {10, true, "/elsewhere/sing-box"}, std::nullopt, "/opt/veyra", true},
        {"named by core.pid", {11, false, "/elsewhere/sing-box"}, 11u, "/opt/veyra", true},
        {"another pid in core.pid", {12, false, "/elsewhere/sing-box"}, 11u, "/opt/veyra", false},
        {"in the program folder", {13, false, "/opt/veyra/sing-box"}, std::nullopt, "/opt/veyra", true},
        {"letter case ignored", {14, false, "/OPT/Veyra/sing-box"}, std::nullopt, "/opt/vEYRA", true},
        {"sibling folder by text prefix", {15, false, "/opt/veyra-old/sing-box"}, std::nullopt, "/opt/veyra", true},
        {"parent folder is not inside", {16, false, "/opt/sing-box"}, std::nullopt, "/opt/veyra", false},
        {"unreadable path", {17, false, ""}, std::nullopt, "/opt/veyra", false},
        {"unreadable path, owns port", {18, true, ""}, std::nullopt, "/opt/veyra", true},
        {"no program folder", {19, false, "/opt/veyra/sing-box"}, std::nullopt, "", false},
        {"spaces and quotes", {20, false, "/home/u/Veyra \"β\"/sing-box"}, std::nullopt, "/home/u/veyra \"β\"", true},
        // Another user's tunnel is theirs, whichever rule it would meet.
        {"another user's, owns the port", {21, true, "/opt/veyra/sing-box", true, "anna"}, std::nullopt, "/opt/veyra", false},
        {"another user's, named by core.pid", {22, false, "/elsewhere/sing-box", true, "anna"}, 22u, "/opt/veyra", false},
        {"another user's, in the program folder", {23, false, "/opt/veyra/sing-box", true, "anna"}, std::nullopt, "/opt/veyra", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_stale_core(c.p, c.pid_file, c.program_dir), c.stale) << c.name;
}

TEST(OtherUsersCore, RefusesOnlyForOneOfThisInstallationOrOnThePort) {
    using P = platform::CoreProcess;
    struct Case {
        const char* name;
        std::vector<P> cores;
        bool refused;
    };
    // An own core doesn't end the search: in the last row process 6 is passed over and process 7
    // still brings the refusal.
    const Case cases[] = {
        {"none running", {}, false},
        {"own core in the program folder", {{1, true, "/opt/veyra/sing-box"}}, false},
        {"another user's in the program folder", {{2, false, "/opt/veyra/sing-box", true, "anna"}}, true},
        {"another user's holding the port", {{3, true, "/home/anna/v/sing-box", true, "anna"}}, true},
        {"another user's elsewhere, no port", {{4, false, "/home/anna/v/sing-box", true, "anna"}}, false},
        {"another user's, path unreadable, no port", {{5, false, "", true, "anna"}}, false},
        {"after an own core", {{6, false, "/opt/veyra/sing-box"}, {7, false, "/opt/veyra/sing-box", true, "uid 1234"}}, true},
    };
    for (const auto& c : cases) {
        const auto text = other_users_core_refusal(c.cores, "/opt/veyra");
        EXPECT_EQ(text.has_value(), c.refused) << c.name;
        // back() is the process to be named only because each refused row lists it last; new rows
        // must keep that order.
        if (text) EXPECT_NE(text->find("пользователя «" + c.cores.back().user + "»"), std::string::npos) << *text;
    }
}

}  // namespace
}  // namespace veyra
