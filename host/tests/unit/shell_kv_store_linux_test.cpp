// The key-value store's files as Linux keeps them: modes whatever the umask, and writes that
// fail on a full or read-only file system, or part-way at a file-size limit.
#include "shell_kv_store_fixture.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace veyra::test {
namespace {


TEST_F(ShellKvStore, SavedFileIsTheUsersAloneAndNothingElseIsLeft) {
    save_one_value();
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "no temporary file is left behind";
}

TEST_F(ShellKvStore, DirectoryTheStoreCreatesIsTheUsersAlone) {
    fs::remove_all(dir_);
    mode_t old = ::umask(0);
    auto reg = registry();
    reg.load(kFile, {}, true);
    reg.set(kFile, "k", 1);
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShellKvStore, ModeIsUserOnlyWhateverTheUmaskAndEarlierFile) {
    write(dir_ / kFile, "{}");
    ::chmod((dir_ / kFile).c_str(), 0644);
    mode_t old = ::umask(0);
    auto reg = registry();
    reg.load(kFile, {}, true);
    reg.set(kFile, "k", 1);
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Runs `body` in a child process with a mount namespace of its own, where it may mount a
// small file system over the store directory. Answers the child's exit status, or -1 when
// this machine gives no such namespace.
int in_own_mount_namespace(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return 101;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// After a write that fails (read-only or full file system), the store answers what the file
// holds: nothing a restart would lose is ever reported back to the page.
TEST_F(ShellKvStore, MemoryAndFileAgreeAfterAFailedWrite) {
    fs::create_directories(dir_);
    struct Case {
        const char* name;
        const char* mount_options;
        bool fill;
    };
    for (const auto& c : {Case{"read-only", "size=1m", false}, Case{"full", "size=64k", true}}) {
        int rc = in_own_mount_namespace([&]() -> int {
            if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, c.mount_options) != 0) return 100;
            write(dir_ / kFile, R"({"state":"good"})");
            if (c.fill) {
                std::ofstream filler(dir_ / "filler", std::ios::binary);
                std::string block(4096, 'x');
                while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
                }
            } else if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                return 100;
            }
            auto reg = registry();
            reg.load(kFile, {}, true);
            int failed_calls = 0;
            auto attempt = [&](auto&& f) {
                try {
                    f();
                } catch (const StoreError&) {
                    ++failed_calls;
                }
            };
            attempt([&] { reg.set(kFile, "state", json::string(std::string(8192, 'n'))); });
            attempt([&] { reg.erase(kFile, "state"); });
            attempt([&] { reg.clear(kFile); });
            if (failed_calls != 3) return 1;
            auto v = reg.get(kFile, "state");
            if (!v || *v != "good") return 2;
            if (read(dir_ / kFile) != R"({"state":"good"})") return 3;
            auto manual = registry();
            manual.load("manual.json", {}, false);
            manual.set("manual.json", "k", json::string(std::string(8192, 'n')));
            attempt([&] { manual.save("manual.json"); });
            if (failed_calls != 4 || manual.has("manual.json", "k")) return 4;
            return 0;
        });
        if (rc == -1) GTEST_SKIP() << "no mount namespace with tmpfs here";
        EXPECT_EQ(rc, 0) << c.name;
    }
}

TEST_F(ShellKvStore, AFailedWriteReportsAndKeepsTheOldFile) {
    write(dir_ / kFile, R"({"k":1})");
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "k", json::string(std::string(64 * 1024, 'x')));

    // A file-size limit makes the write itself fail part-way, as a full disk would.
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(reg.save(kFile), StoreError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    expect_the_old_file_kept(reg);
}

}  // namespace
}  // namespace veyra::test
