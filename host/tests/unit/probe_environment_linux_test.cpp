// The elevation check of the Linux side: file capabilities, and a child process that has
// dropped root.
#include "platform/privileges.hpp"
#include "platform/rights_hints.hpp"
#include "probes/environment.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    ::chmod(core.c_str(), 0755);
    EXPECT_TRUE(is_elevated(core));
    EXPECT_EQ(elevated_as_nobody(core), 0);
    if (!grant_net_admin(core)) GTEST_SKIP() << "this file system cannot hold file capabilities";
    EXPECT_EQ(elevated_as_nobody(core), 1);
    // A capability on a core this account may not run gives it nothing.
    ::chmod(core.c_str(), 0750);
    ASSERT_TRUE(grant_net_admin(core));
    EXPECT_EQ(elevated_as_nobody(core), 0);
}

// What `nobody` is told before a start, in a child that has given up root for that account
// with `gid` and the session groups `groups`; "" when nothing stands in the way.
std::string refusal_as_nobody(const fs::path& core, gid_t gid, const std::vector<gid_t>& groups) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const auto text = platform::core_start_refusal(core).value_or("");
        ::_exit(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

// The account `nobody` has the group nogroup (65534) in the group database; 23456 is a group
// it is not in. The core belongs to root and the group named, with the mode given.
TEST(CoreStartRefusal, SaysWhatStandsInTheWayAndWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
    const gid_t nogroup = 65534;
    const gid_t foreign = 23456;
    struct Case {
        const char* name;
        mode_t mode;
        gid_t file_group;
        bool capability;
        gid_t session_gid;
        std::vector<gid_t> session_groups;
        const char* says;  // a part of the text; "" for no refusal
    };
    const Case cases[] = {
        {"anyone may run it, it has the capability", 0755, 0, true, foreign, {}, ""},
        {"anyone may run it, no capability", 0755, 0, false, foreign, {}, "нет права cap_net_admin"},
        {"member of the core's group in this session", 0750, foreign, true, nogroup, {foreign}, ""},
        {"member in this session, no capability", 0750, foreign, false, nogroup, {foreign}, "sudo setcap cap_net_admin+ep"},
        {"not a member", 0750, foreign, true, nogroup, {}, "«sudo usermod -aG 23456 nobody», затем выйдите из системы и войдите снова"},
        {"member in the group database, not in this session", 0750, nogroup, true, foreign, {}, "Вы уже добавлены в неё, но этот сеанс начат раньше"},
        {"root's group only", 0750, 0, true, nogroup, {}, "Попросите администратора разрешить вам запуск"},
    };
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto core = dir.path() / "sing-box";
    touch(core);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(core.c_str(), 0, c.file_group), 0);
        ASSERT_EQ(::chmod(core.c_str(), c.mode), 0);
        if (c.capability && !grant_net_admin(core)) GTEST_SKIP() << "this file system cannot hold file capabilities";
        if (!c.capability) ::removexattr(core.c_str(), "security.capability");
        const auto text = refusal_as_nobody(core, c.session_gid, c.session_groups);
        if (*c.says == 0) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_NE(text.find(core.string()), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace veyra::probes
