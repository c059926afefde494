#include "shell/facilities.hpp"

#include "platform/paths.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "scratch_dir.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace veyra::shell;

class ShellFacilities : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = veyra::test::make_scratch_dir("veyra-fac-");
        FacilityHooks hooks;
        hooks.open_external = [this](std::string_view u) { opened_.emplace_back(u); };
        hooks.exit = [this](int code) { exits_.push_back(code); };
        hooks.restart = [this] { ++restarts_; };
        register_facilities(table_, stores_, hooks);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One call as the page makes it, waited for.
    veyra::Reply call(std::string_view name, const json::value& args) {
        std::promise<veyra::Reply> later;
        auto answer = later.get_future();
        auto now = table_.call(name, args, veyra::Caller::page, [&later](veyra::Reply r) { later.set_value(std::move(r)); });
        return now ? *now : answer.get();
    }
    veyra::Reply call(std::string_view name, const char* args) {
        return call(name, args ? json::parse(args) : json::value(nullptr));
    }
    std::string ok(std::string_view name, const char* args) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.error_text();
        return json::serialize(r.value);
    }

    fs::path dir_;
    StoreRegistry stores_{[this]() -> std::variant<fs::path, std::string> { return dir_; }};
    boost::asio::thread_pool pool_{2};
    veyra::DispatchTable table_{pool_.get_executor(), pool_.get_executor()};
    std::vector<std::string> opened_;
    std::vector<int> exits_;
    int restarts_ = 0;
};

TEST_F(ShellFacilities, StoreRoundTripThroughTheBridgeNames) {
    ok("store.load", R"({"file":"korrin.store.json","options":{"autoSave":true}})");
    EXPECT_EQ(ok("store.get_open", R"({"file":"korrin.store.json"})"), "true");
    EXPECT_EQ(ok("store.get", R"({"file":"korrin.store.json","key":"state"})"), R"({"found":false,"value":null})");
    ok("store.set", R"({"file":"korrin.store.json","key":"state","value":{"version":1}})");
    EXPECT_EQ(ok("store.get", R"({"file":"korrin.store.json","key":"state"})"),
              R"({"found":true,"value":{"version":1}})");
    ok("store.set", R"({"file":"korrin.store.json","key":"n","value":null})");
    EXPECT_EQ(ok("store.get", R"({"file":"korrin.store.json","key":"n"})"), R"({"found":true,"value":null})");
    EXPECT_EQ(ok("store.has", R"({"file":"korrin.store.json","key":"n"})"), "true");
    EXPECT_EQ(ok("store.length", R"({"file":"korrin.store.json"})"), "2");
    EXPECT_EQ(ok("store.keys", R"({"file":"korrin.store.json"})"), R"(["state","n"])");
    EXPECT_EQ(ok("store.values", R"({"file":"korrin.store.json"})"), R"([{"version":1},null])");
    EXPECT_EQ(ok("store.entries", R"({"file":"korrin.store.json"})"), R"([["state",{"version":1}],["n",null]])");
    EXPECT_EQ(ok("store.delete", R"({"file":"korrin.store.json","key":"n"})"), "true");
    EXPECT_EQ(ok("store.delete", R"({"file":"korrin.store.json","key":"n"})"), "false");
    ok("store.save", R"({"file":"korrin.store.json"})");
    ok("store.reload", R"({"file":"korrin.store.json"})");
    EXPECT_EQ(ok("store.entries", R"({"file":"korrin.store.json"})"), R"([["state",{"version":1}]])");
    ok("store.clear", R"({"file":"korrin.store.json"})");
    EXPECT_EQ(ok("store.length", R"({"file":"korrin.store.json"})"), "0");
    EXPECT_TRUE(fs::exists(dir_ / "korrin.store.json"));
}

TEST_F(ShellFacilities, DefaultsAndReset) {
    ok("store.load", R"({"file":"s.json","options":{"autoSave":false,"defaults":{"a":1}}})");
    ok("store.set", R"({"file":"s.json","key":"a","value":2})");
    ok("store.reset", R"({"file":"s.json"})");
    EXPECT_EQ(ok("store.entries", R"({"file":"s.json"})"), R"([["a",1]])");
    EXPECT_FALSE(fs::exists(dir_ / "s.json")) << "autoSave off writes only on save";
}

TEST_F(ShellFacilities, ArgumentErrorsUseTheShellWording) {
    struct Case {
        const char* name;
        const char* args;
        const char* error;  // nothing: only that it fails
    } cases[] = {
        {"store.get", R"({"key":"k"})",
         "invalid args `file` for command `store.get`: command store.get missing required key file"},
        {"store.get", R"({"file":"korrin.store.json"})",
         "invalid args `key` for command `store.get`: command store.get missing required key key"},
        {"store.set", R"({"file":"a.json","key":"k"})",
         "invalid args `value` for command `store.set`: command store.set missing required key value"},
        {"store.load", R"({"file":"../../etc/passwd"})",
         "invalid args `file` for command `store.load`: expected the name of a store file: a plain name ending in "
         ".json, not one of the host's own files"},
        {"store.load", R"({"file":42})", "invalid args `file` for command `store.load`: invalid type: expected a string"},
        {"store.load", R"({"file":"a.json","options":[]})",
         "invalid args `options` for command `store.load`: invalid type: expected an object"},
        {"store.load", R"({"file":"a.json","options":{"autoSave":"yes"}})",
         "invalid args `options` for command `store.load`: invalid type: `autoSave` must be a boolean"},
        {"store.load", R"({"file":"a.json","options":{"defaults":[1]}})",
         "invalid args `options` for command `store.load`: invalid type: `defaults` must be an object"},
        {"store.keys", R"([1,2])", "invalid args for command `store.keys`: arguments must be a JSON object"},
        {"opener.open", R"({})", "invalid args `url` for command `opener.open`: command opener.open missing required key url"},
        {"process.exit", R"({"code":"1"})",
         "invalid args `code` for command `process.exit`: invalid value: expected an integer from 0 to 255"},
        {"process.exit", R"({"code":256})",
         "invalid args `code` for command `process.exit`: invalid value: expected an integer from 0 to 255"},
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        EXPECT_FALSE(r.ok) << c.name << " " << c.args;
        if (c.error) {
            EXPECT_EQ(r.error_text(), c.error);
        }
    }
    EXPECT_TRUE(exits_.empty());
}

// The page reaches the store's files only: the core's configuration (which holds the
// controller secret) and core.pid are neither read, moved aside nor written through it.
TEST_F(ShellFacilities, StoreNeverReachesTheHostsOwnFiles) {
    const std::string config = R"({"experimental":{"clash_api":{"secret":"0123abcd"}}})";
    for (const char* name : {"singbox-config.json", "core.pid"}) {
        std::ofstream(dir_ / name) << (std::string_view(name) == "core.pid" ? "4242" : config);
    }
    std::ofstream(dir_ / "core.pid") << "not json";
    for (const char* name : {"singbox-config.json", "core.pid", "korrin.store.json.unreadable"}) {
        const std::string file = std::string(R"({"file":")") + name;
        for (const auto& [op, rest] : std::vector<std::pair<const char*, std::string>>{
                 {"store.load", "\"}"}, {"store.get", "\",\"key\":\"experimental\"}"},
                 {"store.set", "\",\"key\":\"k\",\"value\":1}"}, {"store.reload", "\"}"}}) {
            auto r = call(op, (file + rest).c_str());
            EXPECT_FALSE(r.ok) << op << " " << name;
        }
    }
    std::ifstream in(dir_ / "singbox-config.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), config);
    EXPECT_TRUE(fs::exists(dir_ / "core.pid"));
    EXPECT_FALSE(fs::exists(dir_ / "core.pid.unreadable"));
    EXPECT_FALSE(fs::exists(dir_ / "singbox-config.json.unreadable"));
}

TEST_F(ShellFacilities, LoadReportsADamagedFileKeptAsideOnce) {
    std::ofstream(dir_ / "korrin.store.json") << "{\"state\": ";
    auto first = ok("store.load", R"({"file":"korrin.store.json","options":{"autoSave":true}})");
    auto report = json::parse(first).as_object();
    EXPECT_EQ(report.at("keptAside").as_string(), (dir_ / "korrin.store.json.unreadable").string());
    EXPECT_FALSE(report.at("reason").as_string().empty());
    EXPECT_EQ(ok("store.load", R"({"file":"korrin.store.json"})"), "null") << "told once";
}

TEST_F(ShellFacilities, StoreNotOpenedIsAnError) {
    auto r = call("store.get", R"({"file":"never.json","key":"k"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_text(), "store `never.json` is not open");
}

TEST_F(ShellFacilities, OpenerHandsOnlyAllowedSchemesToTheSystem) {
    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://veyra.example.com/cabinet", true},
        {"http://example.org/", true},
        {"mailto:support@veyra.example.com", true},
        {"tel:+70000000000", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"app://veyra/index.html", false},
        {"smb://host/share", false},
        {"/usr/bin/xterm", false},
    };
    for (const auto& c : cases) {
        opened_.clear();
        auto r = call("opener.open", json::value(json::object{{"url", c.url}}));
        EXPECT_EQ(r.ok, c.opened) << c.url << " " << r.error_text();
        EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u) << c.url;
    }
}

TEST_F(ShellFacilities, ProcessControlAndAppInfo) {
    ok("process.exit", nullptr);
    ok("process.exit", R"({"code":3})");
    EXPECT_EQ(exits_, (std::vector<int>{0, 3}));
    ok("process.restart", nullptr);
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(ok("app.info", nullptr),
              R"({"name":"Veyra","version":"1.8.0","identifier":"com.korrin.vpn.client.desktop",)"
              R"("description":"Veyra — клиент защищённого подключения"})");
}

#ifdef _WIN32
// On Windows every rights text sends the user to administrator rights; none speaks of setcap.
TEST_F(ShellFacilities, PlatformHintsSendTheUserToAdministratorRights) {
    const auto hints = json::parse(ok("platform.hints", nullptr)).as_object();
    for (const char* key : {"rightsAdvice", "earlyExitHint", "errorHint"}) {
        ASSERT_TRUE(hints.contains(key)) << key;
        const std::string text(hints.at(key).as_string());
        EXPECT_NE(text.find("от имени администратора"), std::string::npos) << key << ": " << text;
        EXPECT_EQ(text.find("setcap"), std::string::npos) << key << ": " << text;
    }
}
#else
// On Linux every rights text names the core's capability and the exact setcap line for the
// core this program starts; none sends the user to administrator rights.
TEST_F(ShellFacilities, PlatformHintsNameTheCoresCapability) {
    const auto hints = json::parse(ok("platform.hints", nullptr)).as_object();
    const std::string setcap = "setcap cap_net_admin+ep " + (veyra::platform::resource_dir() / "sing-box").string();
    for (const char* key : {"rightsAdvice", "earlyExitHint", "errorHint"}) {
        ASSERT_TRUE(hints.contains(key)) << key;
        const std::string text(hints.at(key).as_string());
        EXPECT_NE(text.find(setcap), std::string::npos) << key << ": " << text;
        EXPECT_EQ(text.find("администратор"), std::string::npos) << key << ": " << text;
    }
}
#endif

TEST_F(ShellFacilities, NamesOutsideThePermissionSetAreRefused) {
    const char* names[] = {"store.",        "store.unlink", "store.load ",   "fs.read_file", "shell.execute",
                           "shell.kill",    "opener.reveal", "process.kill", "app.info.x",   "",
                           "updater.install"};
    for (const char* n : names) {
        EXPECT_FALSE(table_.runs(n, veyra::Caller::page)) << n;
        auto r = call(n, R"({"file":"a.json"})");
        EXPECT_FALSE(r.ok) << n;
        EXPECT_EQ(r.error_text(), "command " + std::string(n) + " not found");
    }
    EXPECT_EQ(table_.runs("store.get", veyra::Caller::page), veyra::Runs::blocking);
    EXPECT_EQ(table_.runs("opener.open", veyra::Caller::page), veyra::Runs::at_once);
    // The store, the opener, the exit and the platform hints are the page's alone; the command
    // harness reaches only the updater, the restart and the application information.
    for (const char* n : {"store.get", "store.set", "opener.open", "process.exit", "platform.hints"})
        EXPECT_FALSE(table_.runs(n, veyra::Caller::harness)) << n;
    EXPECT_EQ(table_.runs("updater.check", veyra::Caller::harness), veyra::Runs::blocking);
    EXPECT_EQ(table_.runs("updater.download_and_install", veyra::Caller::page), veyra::Runs::blocking);
    EXPECT_EQ(table_.runs("process.restart", veyra::Caller::harness), veyra::Runs::at_once);
    EXPECT_EQ(table_.runs("app.info", veyra::Caller::harness), veyra::Runs::at_once);
}

}  // namespace
