// The key-value store's files on every system: what is saved reloads, listings keep their
// order, a damaged file is kept aside, refused names, failed writes and concurrent writers.
// The files' rights are checked in the *_linux_ and *_windows_ files beside this one.
#include "shell_kv_store_fixture.hpp"

#include <thread>

namespace veyra::test {
namespace {

using veyra::shell::StoreRegistry;

TEST_F(ShellKvStore, SaveWritesOneFileThatReloads) {
    auto reg = registry();
    reg.load(kFile, {}, false);
    reg.set(kFile, "state", json::parse(R"({"version":1,"theme":"Тёмная","profiles":[{"id":"a"}]})"));
    EXPECT_FALSE(fs::exists(dir_ / kFile)) << "without autoSave nothing is written before save";
    reg.save(kFile);

    EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "no temporary file is left behind";

    auto fresh = registry();
    fresh.load(kFile, {}, false);
    auto v = fresh.get(kFile, "state");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::serialize(*v), R"({"version":1,"theme":"Тёмная","profiles":[{"id":"a"}]})");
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
    const std::string base = std::string(kFile) + ".unreadable";
    EXPECT_EQ(read(dir_ / base), contents[0]);
    EXPECT_EQ(read(dir_ / (base + "-2")), contents[1]);
    EXPECT_EQ(read(dir_ / (base + "-3")), contents[2]);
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
}  // namespace veyra::test
