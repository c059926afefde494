#include "core/stale_cores.hpp"

#include <gtest/gtest.h>

namespace veyra {
namespace {

TEST(StaleCore, RulesInOrder) {
    struct Case {
        const char* name;
        platform::CoreProcess p;
        std::optional<std::uint32_t> pid_file;
        const char* program_dir;
        bool stale;
    };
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
    };
    for (const auto& c : cases) EXPECT_EQ(is_stale_core(c.p, c.pid_file, c.program_dir), c.stale) << c.name;
}

}  // namespace
}  // namespace veyra
