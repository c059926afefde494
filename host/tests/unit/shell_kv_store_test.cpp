#include "shell/kv_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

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
    const char* bad[] = {"{\"state\": ", "[1,2,3]", "null", "\"text\"", "\xff\xfe garbage"};
    for (const char* content : bad) {
        fs::remove_all(dir_);
        write(dir_ / kFile, content);
        auto reg = registry();
        reg.load(kFile, {}, true);
        EXPECT_EQ(reg.length(kFile), 0u) << content;
        EXPECT_EQ(read(dir_ / (std::string(kFile) + ".unreadable")), content);
        reg.set(kFile, "state", 1);
        EXPECT_EQ(read(dir_ / kFile), R"({"state":1})");
        EXPECT_EQ(read(dir_ / (std::string(kFile) + ".unreadable")), content) << "the old content survives";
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
    EXPECT_FALSE(veyra::shell::is_store_file_name(std::string(129, 'a')));
    EXPECT_TRUE(veyra::shell::is_store_file_name(std::string(128, 'a')));
    EXPECT_TRUE(veyra::shell::is_store_file_name("korrin.store.json"));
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
    reg.save(kFile);
    EXPECT_EQ(read(dir_ / kFile).size(), 64 * 1024 + 8u);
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
