// The key-value store's files as Windows keeps them: access lists for the user alone, and a
// write that fails because another program holds the file.
#include "shell_kv_store_fixture.hpp"
#include "windows_access_lists.hpp"

namespace veyra::test {
namespace {

// The folder the store makes, a file it writes anew and one that was there before with the
// list its folder passes on all end with one entry, the user's.
TEST_F(ShellKvStore, FolderAndFilesItWritesAreTheUsersAlone) {
    save_one_value();
    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "no temporary file is left behind";

    const auto earlier = root_ / "earlier";
    write(earlier / kFile, "{}");
    shell::StoreRegistry other([&]() -> std::variant<fs::path, std::string> { return earlier; });
    other.load(kFile, {}, true);
    other.set(kFile, "k", 1);
    EXPECT_EQ(read(earlier / kFile), R"({"k":1})");

    const std::string user = user_sid();
    if (access_lists_kept()) {
        EXPECT_EQ(dacl_text(dir_), "D:P(A;OICI;FA;;;" + user + ")");
        EXPECT_EQ(dacl_text(dir_ / kFile), "D:P(A;;FA;;;" + user + ")");
        EXPECT_EQ(dacl_text(earlier / kFile), "D:P(A;;FA;;;" + user + ")");
        return;
    }
    // Wine sets a file's Unix mode from the list it is given and answers one made up from the
    // mode, naming the system beside the owner and everyone where others may read. A file made
    // without a list shows whether this umask lets others read at all. (A folder's list set
    // through its handle leaves everyone named there, even on a folder made for the owner
    // alone, so the folder is checked only where lists are kept.)
    write(root_ / "plain", "x");
    const std::set<std::string> alone{"SY", user};
    if (allowed_trustees(dacl_text(root_ / "plain")) == alone)
        GTEST_SKIP() << "wine names no one but the user even on a file made without a list here";
    for (const auto& p : {dir_ / kFile, earlier / kFile})
        EXPECT_EQ(allowed_trustees(dacl_text(p)), alone) << p.string();
}

// Another program (a virus scanner, an editor) holding the file open without leave to
// delete it makes the replacement fail: reported, the old file kept, nothing left beside it.
TEST_F(ShellKvStore, AFailedReplaceReportsAndKeepsTheOldFile) {
    write(dir_ / kFile, R"({"k":1})");
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "k", json::string(std::string(64 * 1024, 'x')));

    HANDLE held = ::CreateFileW((dir_ / kFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(reg.save(kFile), StoreError);
    ::CloseHandle(held);
    expect_the_old_file_kept(reg);
}

}  // namespace
}  // namespace veyra::test
