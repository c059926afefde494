// The rule-set placeholder as the written configuration shows it, for installations with and
// without the rule-set file, including install paths with spaces, quotes and backslashes.
#include "harness.hpp"

namespace veyra::test {
namespace {

class RuleSetPath : public ::testing::Test {
protected:
    TempDir root{"veyra-geoip"};
    fs::path data_home = root.path() / "data";
    fs::path config_file() { return data_home / "com.korrin.vpn.client.desktop" / "singbox-config.json"; }
};

TEST_F(RuleSetPath, FilledWithTheShippedFileWhereverTheProgramLives) {
#ifdef _WIN32
    // Windows forbids quotes in names; its paths are full of backslashes anyway.
    const char* names[] = {"plain", "Veyra Client", "it's & 100% ^odd", R"(back\slash\dir)"};
#else
    const char* names[] = {"plain", "Veyra Client", R"(with "quotes")", R"(back\slash\dir)"};
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Install install(root.path() / name, /*with_core=*/true, /*with_rule_set=*/true);
        Host host(install, data_home);
        auto r = host.call("connect", connect_args(core_config()));
        ASSERT_TRUE(r.ok) << r;  // the stand-in core parsed what was written
        auto text = read_file(config_file());
        auto doc = json::parse(text);
        EXPECT_EQ(doc.at_pointer("/route/rule_set/0/path"), json::value(install.rule_set().string()));
        std::string doubled;
        for (char c : install.rule_set().string()) {
            if (c == '\\') doubled += "\\\\";
            else if (c == '"') doubled += "\\\"";
            else doubled += c;
        }
        EXPECT_NE(text.find("\"path\":\"" + doubled + "\""), std::string::npos) << text;
        // Everything else stays as the front end wrote it, members in their order.
        EXPECT_EQ(text.find("__GEOIP_RU_PATH__"), std::string::npos);
        EXPECT_LT(text.find("\"log\""), text.find("\"inbounds\""));
        EXPECT_EQ(doc.at_pointer("/inbounds/0/route_exclude_address_set/0"), "geoip-ru");
        ASSERT_TRUE(host.call("disconnect").ok);
    }
}

TEST_F(RuleSetPath, MissingFileDropsTheRuleSetAndSortsMembers) {
    Install install(root.path() / "app");
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    auto text = read_file(config_file());
    auto doc = json::parse(text);
    EXPECT_EQ(text.find("geoip-ru"), std::string::npos) << text;
    EXPECT_EQ(text.find("__GEOIP_RU_PATH__"), std::string::npos);
    EXPECT_FALSE(doc.at_pointer("/route").as_object().contains("rule_set"));
    EXPECT_FALSE(doc.at_pointer("/inbounds/0").as_object().contains("route_exclude_address_set"));
    EXPECT_EQ(json::serialize(doc.at_pointer("/route/rules")),
              R"([{"action":"sniff"},{"ip_is_private":true,"outbound":"direct"}])");
    // Members of every object in ascending key order, and the secret still filled in.
    EXPECT_TRUE(text.starts_with(R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":")")) << text;
    EXPECT_NE(text.find(R"("inbounds":[{"auto_route":true,"tag":"tun-in","type":"tun"}],"log":{"level":"fatal"})"),
              std::string::npos)
        << text;
    EXPECT_EQ(host.call("core_alive").value, true);
}

}  // namespace
}  // namespace veyra::test
