// The elevation check of the Linux side: file capabilities, and a child process that has
// dropped root.
#include "platform/privileges.hpp"
#include "probes/environment.hpp"

#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace veyra::probes {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "veyra-probe-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}


// Gives the file cap_net_admin in its permitted set; false when the file system cannot hold it.
bool grant_net_admin(const fs::path& file) {
    cap_t caps = cap_from_text("cap_net_admin=p");
    const int rc = cap_set_file(file.c_str(), caps);
    cap_free(caps);
    return rc == 0;
}

TEST(FileCapabilities, NetAdminInThePermittedSetCounts) {
    TempDir dir;
    const auto core = dir.path() / "sing-box";
    touch(core);
    EXPECT_FALSE(platform::file_grants_net_admin(core));
    EXPECT_FALSE(platform::file_grants_net_admin(dir.path() / "absent"));
    if (!grant_net_admin(core)) GTEST_SKIP() << "this file system cannot hold file capabilities";
    EXPECT_TRUE(platform::file_grants_net_admin(core));
}

// Runs is_elevated in a child that has given up root for `nobody`, answering its result.
int elevated_as_nobody(const fs::path& core) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(is_elevated(core) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(IsElevated, RootYesUnprivilegedNoUnlessTheCoreCarriesTheCapability) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to compare with an unprivileged child";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto core = dir.path() / "sing-box";
    touch(core);
    EXPECT_TRUE(is_elevated(core));
    EXPECT_EQ(elevated_as_nobody(core), 0);
    if (!grant_net_admin(core)) GTEST_SKIP() << "this file system cannot hold file capabilities";
    EXPECT_EQ(elevated_as_nobody(core), 1);
}

}  // namespace
}  // namespace veyra::probes
