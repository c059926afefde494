/*
 * Checks on a real file system what create_private_dir leaves behind for whatever already sits at
 * the path it is given. The first test runs a table: each case lays something out under a
 * temporary root, the call is made, then the returned error and the permission bits on disk are
 * compared with the row. The second needs root, since it hands a directory to another uid first.
 * Refusals are checked for their side effects too: the mode found before the call must still be
 * there after it.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace veyra {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is measured itself and not its target; on Linux a link reads as 0777. The
// 07777 mask keeps the setuid, setgid and sticky bits, so a directory laid out as 02770 passes as
// 0700 only if the setgid bit is cleared too.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class PrivateDir : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array: mkdtemp replaces the X's in place and returns the same buffer.
        char tmpl[] = "/tmp/veyra-unit-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(PrivateDir, EndsAsTheUsersAloneOrIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        // Lays out what is found at the app data directory's place; answers the path whose mode
        // must end as `mode` (the directory, or what a link in its place points to).
        std::function<fs::path(const fs::path& dir)> lay_out;
        bool refused;
        unsigned mode;
    };
    // Sets the mode with a separate chmod because create_directories is subject to the umask,
    // which could take bits away from the mode asked for.
    const auto dir_with_mode = [](const fs::path& p, unsigned mode) {
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
        return p;
    };
    const Case cases[] = {
        {"missing, parents too", [](const fs::path& dir) { return dir; }, false, 0700},
        {"ours, left listable by an older version",
         [&](const fs::path& dir) {
             dir_with_mode(dir, 0755);
             std::ofstream(dir / "korrin.store.json") << "{}";
             return dir;
         },
         false, 0700},
        {"ours, group-writable and setgid", [&](const fs::path& dir) { return dir_with_mode(dir, 02770); }, false, 0700},
        {"ours already", [&](const fs::path& dir) { return dir_with_mode(dir, 0700); }, false, 0700},
        {"a symbolic link to a directory of ours",
         [&](const fs::path& dir) {
             auto target = dir_with_mode(dir.parent_path() / "elsewhere", 0755);
             fs::create_directory_symlink(target, dir);
             return target;
         },
         true, 0755},
        {"a dangling symbolic link",
         [&](const fs::path& dir) {
             // Only the parent is made, so the link's target never exists; the link itself is the
             // watched path.
             fs::create_directories(dir.parent_path());
             fs::create_directory_symlink(dir.parent_path() / "not-there", dir);
             return dir;
         },
         true, 0777},
        {"a file",
         [&](const fs::path& dir) {
             fs::create_directories(dir.parent_path());
             std::ofstream(dir) << "x";
             ::chmod(dir.c_str(), 0644);
             return dir;
         },
         true, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes a folder, giving each case its own tree under one root. Names must
        // therefore stay unique and hold no slash.
        const fs::path dir = root / c.name / "share" / platform::kBundleIdentifier;
        const fs::path watched = c.lay_out(dir);
        const auto err = platform::create_private_dir(dir);
        EXPECT_EQ(err.has_value(), c.refused) << err.value_or("");
        EXPECT_EQ(mode_of(watched), c.mode);
        // symlink_status does not follow links, so a link to a directory would not pass for a
        // directory here.
        if (!c.refused) EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    }
    // Narrowing the mode must keep the contents: the store file written while the directory was
    // 0755 is still there. The path repeats that case's name, so the two must change together.
    EXPECT_TRUE(fs::exists(root / "ours, left listable by an older version" / "share" / platform::kBundleIdentifier /
                           "korrin.store.json"));
}

TEST_F(PrivateDir, ADirectoryAnotherUserOwnsIsRefusedAndLeftAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a directory another user owns needs root";
    const fs::path dir = root / platform::kBundleIdentifier;
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const auto err = platform::create_private_dir(dir);
    // The message is dereferenced next, so the test has to stop here when there is none.
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, "belongs to another user (uid 65534)");
    EXPECT_EQ(mode_of(dir), 0755u);
}

}  // namespace
}  // namespace veyra
