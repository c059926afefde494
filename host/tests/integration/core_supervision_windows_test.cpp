// Where the host keeps its data on Windows: the user's RoamingAppData known folder, which the
// system answers only while the folder is there.
#include "harness.hpp"

namespace veyra::test {
namespace {

// Redirected (as folder redirection does) to a folder that is gone, a removed drive or a
// share out of reach, the known folder has no path: connect says so and makes nothing in
// its place.
TEST(CoreSupervisionWindows, UnresolvableAppDataDirectory) {
    TempDir root{"veyra-core"};
    Install install{root.path() / "app"};
    const auto roaming = root.path() / "roaming";
    Host host(install, roaming);
    fs::remove_all(roaming);
    auto r = host.call("connect", connect_args(core_config()));
    EXPECT_TRUE(r.err.starts_with("could not resolve app data dir: the RoamingAppData folder is unknown: ")) << r;
    EXPECT_EQ(host.call("get_status").value, "disconnected");
    EXPECT_FALSE(fs::exists(roaming));
}

}  // namespace
}  // namespace veyra::test
