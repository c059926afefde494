// Where the host keeps its data on Linux: XDG_DATA_HOME, else HOME's .local/share, neither
// of which may be relative.
#include "harness.hpp"

namespace veyra::test {
namespace {

TEST(CoreSupervisionLinux, UnresolvableAppDataDirectory) {
    TempDir root{"veyra-core"};
    Install install{root.path() / "app"};
    Host host(install, "relative/dir", {{"HOME", "relative"}});
    auto r = host.call("connect", connect_args(core_config()));
    EXPECT_TRUE(r.err.starts_with("could not resolve app data dir: ")) << r;
}

}  // namespace
}  // namespace veyra::test
