#include "shell/kv_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using veyra::shell::StoreError;
using veyra::shell::StoreRegistry;

constexpr const char* kFile = "korrin.store.json";

class ShellKvStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/veyra-kv-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dir_ = root_ / "com.korrin.vpn.client.desktop";
    }
    void TearDown() override { fs::remove_all(root_); }

    StoreRegistry registry() {
        return StoreRegistry([d = dir_]() -> std::variant<fs::path, std::string> { return d; });
    }
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::vector<std::string> dir_listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_, dir_;
};

TEST_F(ShellKvStore, SaveWritesOneUserOnlyFileThatReloads) {
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "state", json::parse(R"({"version":1,"theme":"Тёмная","profiles":[{"id":"a"}]})"));
    EXPECT_FALSE(fs::exists(dir_ / kFile)) << "without autoSave nothing is written before save";
    reg.save(kFile);

    struct stat st{};
    ASSERT_EQ(::stat((dir_ / kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "no temporary file is left behind";

    auto fresh = registry();
    fresh.load(kFile, {}, false);
    auto v = fresh.get(kFile, "state");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::serialize(*v), R"({"version":1,"theme":"Тёмная","profiles":[{"id":"a"}]})");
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

TEST_F(ShellKvStore, AutoSaveWritesEveryChange) {
    auto reg = registry();
    reg.load(kFile, {}, true);
    reg.set(kFile, "a", 1);
    EXPECT_EQ(read(dir_ / kFile), R"({"a":1})");
    reg.set(kFile, "b", "x");
    EXPECT_TRUE(reg.erase(kFile, "a"));
    EXPECT_EQ(read(dir_ / kFile), R"({"b":"x"})");
    EXPECT_FALSE(reg.erase(kFile, "a"));
    reg.clear(kFile);
    EXPECT_EQ(read(dir_ / kFile), "{}");
}

TEST_F(ShellKvStore, ListingsKeepInsertionOrder) {
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "z", 1);
    reg.set(kFile, "a", json::parse("[1,2]"));
    reg.set(kFile, "m", nullptr);
    EXPECT_EQ(json::serialize(reg.keys(kFile)), R"(["z","a","m"])");
    EXPECT_EQ(json::serialize(reg.values(kFile)), R"([1,[1,2],null])");
    EXPECT_EQ(json::serialize(reg.entries(kFile)), R"([["z",1],["a",[1,2]],["m",null]])");
    EXPECT_EQ(reg.length(kFile), 3u);
    EXPECT_TRUE(reg.has(kFile, "m")) << "a stored null is still a key";
    EXPECT_FALSE(reg.has(kFile, "q"));
    EXPECT_FALSE(reg.get(kFile, "q"));
}

TEST_F(ShellKvStore, DefaultsUnderTheFileAndReset) {
    write(dir_ / kFile, R"({"theme":"light"})");
    auto reg = registry();
    reg.load(kFile, json::parse(R"({"theme":"dark","lang":"ru"})").as_object(), false);
    EXPECT_EQ(json::serialize(reg.entries(kFile)), R"([["theme","light"],["lang","ru"]])");
    reg.set(kFile, "extra", true);
    reg.reset(kFile);
    EXPECT_EQ(json::serialize(reg.entries(kFile)), R"([["theme","dark"],["lang","ru"]])");
}

TEST_F(ShellKvStore, ReloadReadsWhatAnotherWriterLeft) {
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "unsaved", 1);
    write(dir_ / kFile, R"({"from":"disk"})");
    reg.reload(kFile);
    EXPECT_EQ(json::serialize(reg.entries(kFile)), R"([["from","disk"]])");
}

TEST_F(ShellKvStore, SecondLoadKeepsTheOpenStore) {
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "k", 1);
    write(dir_ / kFile, R"({"other":2})");
    reg.load(kFile, {}, false);
    EXPECT_EQ(json::serialize(reg.entries(kFile)), R"([["k",1]])");
    EXPECT_TRUE(reg.is_open(kFile));
    EXPECT_FALSE(reg.is_open("other.json"));
}

TEST_F(ShellKvStore, UnreadableFileIsKeptAsideNotOverwritten) {
    const char* bad[] = {"{\"state\": ", "[1,2,3]", "null", "\"text\"", "\xff\xfe garbage", ""};
    for (const char* content : bad) {
        fs::remove_all(dir_);
        write(dir_ / kFile, content);
        auto reg = registry();
        auto aside = reg.load(kFile, {}, true);
        ASSERT_TRUE(aside) << content;
        EXPECT_EQ(aside->copy, dir_ / (std::string(kFile) + ".unreadable"));
        EXPECT_FALSE(aside->reason.empty());
        EXPECT_EQ(reg.length(kFile), 0u) << content;
        EXPECT_EQ(read(dir_ / (std::string(kFile) + ".unreadable")), content);
        reg.set(kFile, "state", 1);
        EXPECT_EQ(read(dir_ / kFile), R"({"state":1})");
        EXPECT_EQ(read(dir_ / (std::string(kFile) + ".unreadable")), content) << "the old content survives";
    }
}

TEST_F(ShellKvStore, ALaterDamagedFileNeverReplacesAnEarlierCopy) {
    const std::string contents[] = {"first damage", "second damage", "third damage"};
    for (const auto& content : contents) {
        write(dir_ / kFile, content);
        auto reg = registry();
        ASSERT_TRUE(reg.load(kFile, {}, true));
    }
    const std::string base = dir_ / (std::string(kFile) + ".unreadable");
    EXPECT_EQ(read(base), contents[0]);
    EXPECT_EQ(read(base + "-2"), contents[1]);
    EXPECT_EQ(read(base + "-3"), contents[2]);
    auto reg = registry();
    EXPECT_FALSE(reg.load(kFile, {}, true)) << "nothing is left to move aside";
}

TEST_F(ShellKvStore, AStoreFileThatCannotBeReadIsAnErrorAndStaysAsItIs) {
    fs::create_directories(dir_ / kFile / "inside");
    auto reg = registry();
    EXPECT_THROW(reg.load(kFile, {}, true), StoreError);
    EXPECT_FALSE(reg.is_open(kFile));
    EXPECT_TRUE(fs::is_directory(dir_ / kFile / "inside"));
    EXPECT_FALSE(fs::exists(dir_ / (std::string(kFile) + ".unreadable")));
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

TEST_F(ShellKvStore, FileNamesThatCouldLeaveTheDirectoryAreRefused) {
    const char* names[] = {"",       ".",          "..",         "../escape.json", "/etc/passwd", "a/b.json",
                           ".hidden", "a\\b.json", "name with blank", "naïve.json",   "x\n.json"};
    auto reg = registry();
    for (const char* n : names) {
        EXPECT_FALSE(veyra::shell::is_store_file_name(n)) << n;
        EXPECT_THROW(reg.load(n, {}, true), StoreError) << n;
    }
    EXPECT_FALSE(veyra::shell::is_store_file_name(std::string(124, 'a') + ".json"));
    EXPECT_TRUE(veyra::shell::is_store_file_name(std::string(123, 'a') + ".json"));
    EXPECT_TRUE(veyra::shell::is_store_file_name("korrin.store.json"));
    // Files of the same directory that are not the store's.
    for (const char* n : {"singbox-config.json", "core.pid", "korrin.store.json.unreadable", "settings"})
        EXPECT_FALSE(veyra::shell::is_store_file_name(n)) << n;
    EXPECT_FALSE(fs::exists(root_ / "escape.json"));
}

TEST_F(ShellKvStore, OperationsOnAStoreNotOpenFail) {
    auto reg = registry();
    EXPECT_THROW(reg.get(kFile, "k"), StoreError);
    EXPECT_THROW(reg.set(kFile, "k", 1), StoreError);
    EXPECT_THROW(reg.save(kFile), StoreError);
    EXPECT_FALSE(fs::exists(dir_ / kFile));
}

TEST_F(ShellKvStore, NoDataDirectoryIsAStoreError) {
    StoreRegistry reg([]() -> std::variant<fs::path, std::string> { return std::string("no HOME"); });
    try {
        reg.load(kFile, {}, true);
        FAIL() << "expected an error";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("no HOME"), std::string::npos);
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

    EXPECT_EQ(read(dir_ / kFile), R"({"k":1})");
    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "the partial temporary file is removed";
    // The value that could not be written is not answered as if it would survive a restart.
    EXPECT_EQ(reg.get(kFile, "k"), json::value(1));
    reg.set(kFile, "k", 2);
    reg.save(kFile);
    EXPECT_EQ(read(dir_ / kFile), R"({"k":2})");
}

TEST_F(ShellKvStore, SavingIntoAPathThatIsADirectoryFailsCleanly) {
    fs::create_directories(dir_ / kFile / "inner");
    auto reg = registry();
    EXPECT_THROW(reg.load(kFile, {}, true), StoreError);
    EXPECT_THROW(veyra::shell::write_file_atomically(dir_ / kFile, "{}"), StoreError);
    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "the temporary file is removed";
}

TEST_F(ShellKvStore, ConcurrentWritersLeaveAWholeFile) {
    auto reg = registry();
    reg.load(kFile, {}, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) reg.set(kFile, "k" + std::to_string(t), i);
        });
    for (auto& th : threads) th.join();
    auto v = json::parse(read(dir_ / kFile));
    EXPECT_EQ(v.as_object().size(), 4u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(v.at("k" + std::to_string(t)), 24);
    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile});
}

}  // namespace
