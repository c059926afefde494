/*
 * Checks on a real folder that write_private_file replaces a file's whole content, leaves it open
 * to its owner only, and on failure returns the system's reason. Both tests end by counting the
 * folder's entries, which would reveal a forgotten temporary file.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace veyra {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/veyra-unit-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PrivateFile, ReplacesContentReadableByTheUserAlone) {
    auto p = dir / "singbox-config.json";
    {
        std::ofstream old(p);
        old << "old content that is longer than the new one";
    }
    // Starting from 0777 shows that the final 0600 comes from the write itself.
    fs::permissions(p, fs::perms::all);
    ASSERT_EQ(platform::write_private_file(p, "new"), std::nullopt);
    std::ifstream in(p);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "new");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PrivateFile, ReportsTheReasonAndLeavesNoTemporaryFile) {
    auto err = platform::write_private_file(dir / "missing" / "x.json", "data");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->reason(), "No such file or directory");
    fs::create_directory(dir / "taken");
    err = platform::write_private_file(dir / "taken", "data");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->reason(), "Is a directory");
    // The one entry is the folder "taken".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace veyra
