// The probe and environment commands through veyra-cmd: exact answers, argument errors, the
// proxy variables and the rule set. (Name lookups whose resolver answers the test controls
// are in probe_commands_linux_test.cpp.)
#include "probe_commands.hpp"

namespace veyra::test {
namespace {

TEST_F(ProbeCommands, ExactAnswersAndArgumentErrors) {
    Host host(install, data_home, {{"VEYRA_TEST_PROBE_HOSTS", "api.veyra.test"}});
    // `ok` is whether the command itself was accepted, which is separate from the `ok` inside a
    // probe's answer. A probe that fails to connect is still an accepted command. `answer` holds
    // the serialized value when `ok` is true and the plain error text when it is false.
    struct Case {
        const char* cmd;
        const char* args;
        bool ok;
        const char* answer;
    };
    // Port 0 fits a u16, so it gets through argument parsing and comes back as a refused probe.
    // Port 70000 is above 65535, so the command fails before there is a probe result.
    const Case cases[] = {
        {"probe_tcp", R"({"host":"LOCALHOST","port":0})", true, R"({"ok":false,"ms":0,"error":"refused"})"},
        {"probe_tcp", R"({"host":" 127.0.0.1 ","port":443})", true, R"({"ok":false,"ms":0,"error":"refused"})"},
        {"probe_tcp", R"({"host":"x","port":70000})", false,
         "invalid args `port` for command `probe_tcp`: invalid value: integer `70000`, expected u16"},
        {"probe_tcp", R"({"port":1})", false,
         "invalid args `host` for command `probe_tcp`: command probe_tcp missing required key host"},
        {"probe_http", R"({"url":"HTTPS://api.veyra.test/"})", true, R"({"ok":false,"status":0,"ms":0,"error":"network"})"},
        {"probe_http", R"({"url":"http://api.veyra.test/"})", true, R"({"ok":false,"status":0,"ms":0,"error":"network"})"},
        {"probe_http", R"({"url":"https://me@api.veyra.test/"})", true, R"({"ok":false,"status":0,"ms":0,"error":"network"})"},
        {"probe_http", R"({"url":"https://example.com/"})", true, R"({"ok":false,"status":0,"ms":0,"error":"network"})"},
        {"probe_http", R"({"url":5})", false, "invalid args `url` for command `probe_http`: invalid type: expected a string"},
        {"resolve_host", R"({"host":"192.168.1.1"})", true, R"("192.168.1.1")"},
        {"resolve_host", R"({"host":"localhost"})", true, "null"},
        {"is_elevated", "{}", true, "true"},
        {"get_stats", "{}", true,
         R"({"uploadBps":0,"downloadBps":0,"sessionSeconds":0,"pingMs":0,"tunnelHealthy":false,"tunnelVerified":false,"checkFailure":""})"},
    };
    for (const auto& c : cases) {
        auto a = host.call(c.cmd, json::parse(c.args).as_object());
        // A mismatch ends the whole test here, because the branch below picks the value or the
        // error text by this flag.
        ASSERT_EQ(a.ok, c.ok) << c.cmd << " " << c.args << ": " << a;
        // The comparison is on text, so member order counts too: adding, renaming or moving a
        // member of an answer means changing the table.
        if (a.ok) EXPECT_EQ(json::serialize(a.value), c.answer) << c.cmd << " " << c.args;
        else EXPECT_EQ(a.err, c.answer) << c.cmd << " " << c.args;
    }
}

TEST_F(ProbeCommands, ProxyVariablesInTheFixedOrderSkippingBlankValues) {
#ifdef _WIN32
    // One variable whatever the case of its letters, named once by its first name in the order.
    // A value outside ASCII is read as it was set, not through the ANSI code page.
    Host host(install, data_home,
              {{"all_proxy", "socks5://127.0.0.1:1"}, {"HTTPS_PROXY", "   "}, {"http_proxy", "http://proxé:3128"}});
    EXPECT_EQ(json::serialize(host.call("proxy_env_vars").value), R"(["HTTP_PROXY","ALL_PROXY"])");
#else
    Host host(install, data_home,
              {{"all_proxy", "socks5://127.0.0.1:1"}, {"HTTPS_PROXY", "   "}, {"http_proxy", "http://p:3128"},
               {"ALL_PROXY", "x"}});
    // Names differing only in case are separate variables here, so ALL_PROXY and all_proxy are
    // both listed. The three spaces in HTTPS_PROXY count as blank, and the order set above has no
    // effect.
    EXPECT_EQ(json::serialize(host.call("proxy_env_vars").value), R"(["ALL_PROXY","http_proxy","all_proxy"])");
#endif
    // The first host is still alive in this scope, so this one gets its own data folder.
    Host bare(install, root.path() / "data2");
    EXPECT_EQ(json::serialize(bare.call("proxy_env_vars").value), "[]");
}

TEST_F(ProbeCommands, GeoipAvailableFollowsTheInstalledRuleSet) {
    Host host(install, data_home);
    EXPECT_EQ(host.call("geoip_available").value, false);
    write_file(install.rule_set(), "SRS");
    // The same host answers all three calls, so a result remembered from startup or from an
    // earlier call would fail here or after the removal.
    EXPECT_EQ(host.call("geoip_available").value, true);
    fs::remove(install.rule_set());
    EXPECT_EQ(host.call("geoip_available").value, false);
}

}  // namespace
}  // namespace veyra::test
