// The installation checks against real files.
#include "probes/environment.hpp"

#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace veyra::probes {
namespace {

namespace fs = std::filesystem;

// The parent directories are made first because an ofstream does not create them and would fail
// without a word.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(GeoipAvailable, FollowsTheRuleSetFile) {
    test::ScratchDir dir("veyra-probe-");
    EXPECT_FALSE(geoip_available(dir.path()));
    touch(dir.path() / "resources" / "geoip-ru.srs");
    EXPECT_TRUE(geoip_available(dir.path()));
    fs::remove(dir.path() / "resources" / "geoip-ru.srs");
    // Only the file went away. The resources directory is still there, so its presence alone does
    // not count as an installed rule set.
    EXPECT_FALSE(geoip_available(dir.path()));
    fs::create_directories(dir.path() / "resources" / "geoip-ru.srs");  // a directory of that name exists too
    EXPECT_TRUE(geoip_available(dir.path()));
    EXPECT_FALSE(geoip_available(dir.path() / "missing"));
}

}  // namespace
}  // namespace veyra::probes
