// test_outbound through veyra-cmd against the stand-in core: the delay test of the outbound
// the configuration carries for the location to come back to, what each of the core's answers
// is reported as, the tags that are refused before anything reaches the controller, and the
// pace the answer asks for.
#include "harness.hpp"

namespace veyra::test {
namespace {

class ReturnCheck : public ::testing::Test {
protected:
    TempDir root{"veyra-return-check"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
    fs::path request_log = root.path() / "requests.log";

    // The stand-in core's configuration with the location to come back to beside the tunnel.
    json::object config_with_return_check(json::object fake) {
        fake["request_log"] = request_log.string();
        auto doc = core_config(std::move(fake));
        doc["outbounds"].as_array().push_back(json::parse(R"({"type":"vless","tag":"return-check"})"));
        return doc;
    }
    std::vector<std::string> logged_tests() {
        std::vector<std::string> out;
        std::istringstream in(fs::exists(request_log) ? read_file(request_log) : std::string());
        for (std::string line; std::getline(in, line);)
            if (line.find("/proxies/") != std::string::npos && line.find("/proxies/vpn-out/") == std::string::npos)
                out.push_back(line);
        return out;
    }
    static json::value test(Host& host, const char* tag = "return-check") {
        auto a = host.call("test_outbound", {{"tag", tag}});
        EXPECT_TRUE(a.ok) << a;
        return a.value;
    }
};

// Each answer of the core, in the order the stand-in gives them, as the front end reads it.
TEST_F(ReturnCheck, EachAnswerOfTheCoreIsReportedAsTheUserReadsIt) {
    Host host(install, data_home);
    json::object fake{{"outbound_delay", json::parse(R"(["504","503","zero",41])")}};
    ASSERT_TRUE(host.call("connect", connect_args(config_with_return_check(fake))).ok);
    const char* expected[] = {
        R"({"ok":false,"ms":0,"error":"сервер не отвечает","absent":false,"nextCheckMs":60000})",
        R"({"ok":false,"ms":0,"error":"сервер отклоняет соединения","absent":false,"nextCheckMs":60000})",
        // A test that took no time passed nothing: the core says so at once, as for a refusal.
        R"({"ok":false,"ms":0,"error":"сервер отклоняет соединения","absent":false,"nextCheckMs":60000})",
        R"({"ok":true,"ms":41,"error":"","absent":false,"nextCheckMs":60000})",
    };
    for (const char* e : expected) EXPECT_EQ(json::serialize(test(host)), e);
    // The core is asked about that outbound alone, with the connectivity check's URL and a limit.
    const auto lines = logged_tests();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) {
        EXPECT_TRUE(l.starts_with("GET /proxies/return-check/delay?url=https%3A%2F%2F")) << l;
        EXPECT_TRUE(l.find("&timeout=5000 ") != std::string::npos) << l;
    }
}

TEST_F(ReturnCheck, WithoutTheOutboundInTheConfigurationOrWithoutACoreThereIsNothingToTest) {
    Host host(install, data_home);
    EXPECT_EQ(json::serialize(test(host)),
              R"({"ok":false,"ms":0,"error":"ядро не отвечает на запросы проверки","absent":false,"nextCheckMs":60000})");
    ASSERT_TRUE(host.call("connect", connect_args(core_config({{"request_log", request_log.string()}}))).ok);
    EXPECT_EQ(json::serialize(test(host)), R"({"ok":false,"ms":0,"error":"","absent":true,"nextCheckMs":60000})");
    ASSERT_TRUE(host.call("disconnect").ok);
    EXPECT_EQ(json::value_to<bool>(test(host).at("absent")), false);
}

// The tag is part of the controller's URL: only the one the builder writes is let through.
TEST_F(ReturnCheck, TagsOtherThanTheReturnCheckAreRefusedBeforeTheController) {
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(config_with_return_check({}))).ok);
    const std::string refused = "invalid args `tag` for command `test_outbound`: only the outbound the configuration "
                                "carries for the location to come back to may be tested";
    struct Case {
        const char* args;
        std::string err;
    };
    const Case cases[] = {
        {R"({"tag":"vpn-out"})", refused},
        {R"({"tag":"direct"})", refused},
        {R"({"tag":"return-check/../../version"})", refused},
        {R"({"tag":"return-check?url=http://x"})", refused},
        {R"({"tag":"RETURN-CHECK"})", refused},
        {R"({"tag":""})", refused},
        {R"({"tag":7})", "invalid args `tag` for command `test_outbound`: invalid type: expected a string"},
        {R"({})", "invalid args `tag` for command `test_outbound`: command test_outbound missing required key tag"},
    };
    for (const auto& c : cases) {
        auto a = host.call("test_outbound", json::parse(c.args).as_object());
        EXPECT_FALSE(a.ok) << c.args << ": " << a;
        EXPECT_EQ(a.err, c.err) << c.args;
    }
    EXPECT_EQ(logged_tests(), std::vector<std::string>{});
}

TEST_F(ReturnCheck, TheAnswerNamesThePaceATestBuildMayShorten) {
    struct Case {
        const char* set;
        int pace;
    };
    // Out of range or unreadable, the minute stands.
    for (const Case& c : {Case{"1500", 1500}, Case{"50", 60000}, Case{"600000", 60000}, Case{"soon", 60000}}) {
        SCOPED_TRACE(c.set);
        Host host(install, data_home, {{"VEYRA_TEST_RETURN_CHECK_MS", c.set}});
        EXPECT_EQ(test(host).at("nextCheckMs"), c.pace);
    }
}

}  // namespace
}  // namespace veyra::test
