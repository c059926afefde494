// The stand-in core's controller answers that other tests build on: bearer checks, the
// scripted counter and delay sequences, and the shape of the /connections document.
#include "harness.hpp"

namespace veyra::test {
namespace {

// One blocking GET on the core's controller with Connection: close.
HttpAnswer http_get(const std::string& target, const std::string& auth) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:9090\r\n";
    if (!auth.empty()) req += "Authorization: " + auth + "\r\n";
    return http_exchange(9090, req + "Connection: close\r\n\r\n");
}

// The core that start() returns belongs to the test body, so it is killed before root is removed
// with the configuration in it.
class FakeCore : public ::testing::Test {
protected:
    TempDir root{"veyra-fake"};
    // Returns once the controller accepts the bearer secret. It polls /version, which uses up no
    // step of the totals or delay scripts, so a test still meets those from their first entry.
    std::unique_ptr<StrayCore> start(json::object switches) {
        auto config = core_config(std::move(switches));
        // No host takes part here to fill in the secret, so it is written straight into the
        // document.
        config["experimental"].as_object()["clash_api"].as_object()["secret"] = "s3cret";
        auto core = std::make_unique<StrayCore>(Install::core_program(), root.path() / "config.json", config);
        bool up = eventually([] { return http_get("/version", "Bearer s3cret").status == 200; });
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(up);
        return core;
    }
};

TEST_F(FakeCore, ScriptedAnswersInOrderThenTheLastRepeats) {
    // A pair in totals is upload, then download: {1000, 2000} is answered as uploadTotal 1000 and
    // downloadTotal 2000. "500" becomes an error status, and "close" drops the connection, which
    // http_get reports as status 0.
    auto core = start({{"totals", json::array{json::array{0, 0}, json::array{1000, 2000}, "500", "close"}},
                       {"delay", json::array{"504", "zero", 42}}});
    struct Step {
        std::string target;
        std::string auth;
        int status;
        std::string body;
    };
    // The order of the rows matters, since a scripted answer moves its script on by one. The
    // second status 0 and the second delay of 42 show the last entry repeating.
    const Step steps[] = {
        {"/version", "", 401, R"({"message":"Unauthorized"})"},
        {"/version", "Bearer wrong", 401, R"({"message":"Unauthorized"})"},
        {"/connections", "Bearer s3cret", 200, R"({"connections":[],"downloadTotal":0,"memory":41943040,"uploadTotal":0})"},
        {"/connections", "Bearer s3cret", 200, R"({"connections":[],"downloadTotal":2000,"memory":41943040,"uploadTotal":1000})"},
        {"/connections", "Bearer s3cret", 500, R"({"message":"internal error"})"},
        {"/connections", "Bearer s3cret", 0, ""},
        {"/connections", "Bearer s3cret", 0, ""},
        {"/proxies/vpn-out/delay?url=http%3A%2F%2F198.18.0.1%2F&timeout=3000", "Bearer s3cret", 504, R"({"message":"Timeout"})"},
        {"/proxies/vpn-out/delay?url=x&timeout=3000", "Bearer s3cret", 200, R"({"delay":0})"},
        {"/proxies/vpn-out/delay?url=x&timeout=3000", "Bearer s3cret", 200, R"({"delay":42})"},
        {"/proxies/vpn-out/delay?url=x&timeout=3000", "Bearer s3cret", 200, R"({"delay":42})"},
        // Another outbound the document names answers its own script (default 25 ms); one it
        // does not name is unknown, as to the real core.
        {"/proxies/direct/delay?url=x&timeout=5000", "Bearer s3cret", 200, R"({"delay":25})"},
        {"/proxies/elsewhere/delay", "Bearer s3cret", 404, R"({"message":"Resource not found"})"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.target + " " + s.auth);
        auto a = http_get(s.target, s.auth);
        EXPECT_EQ(a.status, s.status);
        EXPECT_EQ(a.body, s.body);
    }
}

// Tests of the document's other outbounds follow a script of their own, apart from the tunnel's.
TEST_F(FakeCore, OtherOutboundsFollowTheirOwnScript) {
    // The scripts have different lengths and first answers, so a mix-up between them shows in the
    // status.
    auto core = start({{"delay", json::array{"504"}}, {"outbound_delay", json::array{"503", 30}}});
    struct Step {
        std::string target;
        int status;
        std::string body;
    };
    // The vpn-out request sits between two for direct: direct must still go from "503" to 30, so
    // the request in between has not moved its script.
    const Step steps[] = {
        {"/proxies/direct/delay?url=x&timeout=5000", 503, R"({"message":"An error occurred in the delay test"})"},
        {"/proxies/vpn-out/delay?url=x&timeout=3000", 504, R"({"message":"Timeout"})"},
        {"/proxies/direct/delay?url=x&timeout=5000", 200, R"({"delay":30})"},
        {"/proxies/direct/delay?url=x&timeout=5000", 200, R"({"delay":30})"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.target);
        auto a = http_get(s.target, "Bearer s3cret");
        EXPECT_EQ(a.status, s.status);
        EXPECT_EQ(a.body, s.body);
    }
}

// The delay file answers every delay test while it holds a step, whatever the script says.
TEST_F(FakeCore, DelayFileAnswersInsteadOfTheScriptWhileItHoldsAStep) {
    const auto file = root.path() / "delay-step";
    // The script's single step repeats for good, so an answer of 42 always means that the file was
    // passed over. The file does not exist yet when the core starts.
    auto core = start({{"delay", json::array{42}}, {"delay_file", file.string()}});
    struct Step {
        const char* file;  // nullptr: no file
        int status;
        std::string body;
    };
    // Blanks around a step are ignored, as " 504\n" shows. An empty file or an unknown word counts
    // as no step and falls back to the script, just like a missing file.
    const Step steps[] = {
        {nullptr, 200, R"({"delay":42})"},
        {"503", 503, R"({"message":"An error occurred in the delay test"})"},
        {" 504\n", 504, R"({"message":"Timeout"})"},
        {"zero", 200, R"({"delay":0})"},
        {"17", 200, R"({"delay":17})"},
        {"", 200, R"({"delay":42})"},
        {"not a step", 200, R"({"delay":42})"},
        {nullptr, 200, R"({"delay":42})"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.file ? s.file : "no file");
        // Receives the outcome of remove, which has nothing to delete on the first row; the
        // overload without it could throw.
        std::error_code ec;
        if (s.file) write_file(file, s.file);
        else fs::remove(file, ec);
        // The same core runs through all the rows, so it has to look at the file again for each
        // request.
        auto a = http_get("/proxies/vpn-out/delay?url=x&timeout=2500", "Bearer s3cret");
        EXPECT_EQ(a.status, s.status);
        EXPECT_EQ(a.body, s.body);
    }
}

TEST_F(FakeCore, ConnectionsDocumentLooksLikeTheRealCores) {
    auto core = start({{"connections", 100}, {"upload_rate", 1000000}, {"download_rate", 4000000}});
    auto first = http_get("/connections", "Bearer s3cret");
    // Leaves the counters time to move, as the comparison of the two upload totals below is
    // strict.
    std::this_thread::sleep_for(300ms);
    auto second = http_get("/connections", "Bearer s3cret");
    ASSERT_EQ(first.status, 200);
    auto doc = json::parse(second.body).as_object();
    std::vector<std::string> keys;
    // Boost.JSON keeps members in the order they were parsed, so this compares the order of the
    // keys as well as their names.
    for (auto& kv : doc) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"connections", "downloadTotal", "memory", "uploadTotal"}));
    auto& conns = doc["connections"].as_array();
    // Asserted because conns[0] is read below.
    ASSERT_EQ(conns.size(), 100u);
    std::vector<std::string> entry_keys;
    for (auto& kv : conns[0].as_object()) entry_keys.emplace_back(kv.key());
    EXPECT_EQ(entry_keys, (std::vector<std::string>{"chains", "download", "id", "metadata", "rule", "rulePayload",
                                                    "start", "upload"}));
    EXPECT_EQ(conns[0].at("metadata").as_object().size(), 10u);
    // The whole body is divided, including the few bytes around the list, so this is slightly more
    // than a bare entry. A body of 52,000 bytes gives 520; the bounds accept 48,000 to 56,099.
    auto per_entry = second.body.size() / 100;
    EXPECT_GE(per_entry, 480u);
    EXPECT_LE(per_entry, 560u);
    // Counters grow with time at the chosen rates.
    auto up1 = json::parse(first.body).at("uploadTotal").to_number<std::uint64_t>();
    // The first total comes from the earlier answer and this one from the later, both from the
    // same running core.
    auto up2 = doc["uploadTotal"].to_number<std::uint64_t>();
    auto down2 = doc["downloadTotal"].to_number<std::uint64_t>();
    EXPECT_GT(up2, up1);
    // The rates stand at 4 to 1, and asking for more than 3 leaves room for rounding and timing:
    // an upload of 300,000 goes with a download near 1,200,000, well above the 900,000 needed.
    EXPECT_GT(down2, 3 * up2);
}

}  // namespace
}  // namespace veyra::test
