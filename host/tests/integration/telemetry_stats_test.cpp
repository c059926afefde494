// The traffic and delay pollers through veyra-cmd against the stand-in core's scripted
// controller answers, and the core's version as the program prints it.
#include "harness.hpp"

namespace veyra::test {
namespace {

class Telemetry : public ::testing::Test {
protected:
    TempDir root{"veyra-telemetry"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
    fs::path request_log = root.path() / "requests.log";

    static json::object stats(Host& host) {
        auto a = host.call("get_stats");
        EXPECT_TRUE(a.ok) << a;
        return a.ok ? a.value.as_object() : json::object{};
    }
    static std::uint64_t u64(const json::object& o, const char* key) { return o.at(key).to_number<std::uint64_t>(); }

    // Lines of the stand-in core's request log whose target starts with `prefix`.
    std::vector<std::string> logged(const fs::path& log, std::string_view prefix) {
        std::vector<std::string> out;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("GET " + std::string(prefix), 0) == 0) out.push_back(line);
        return out;
    }
    static std::size_t count_prefixed(const std::vector<std::string>& entries, std::string_view prefix) {
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    std::vector<std::string> journal(Host& host) {
        std::vector<std::string> out;
        const auto answer = host.call("get_recent_errors");
        for (auto& v : answer.value.as_array()) out.emplace_back(v.as_string());
        return out;
    }
    // Replaces the file whole, so a reader never meets it half-written.
    static void replace_file(const fs::path& p, std::string_view text) {
        const auto next = fs::path(p.string() + ".next");
        write_file(next, text);
        fs::rename(next, p);
    }
};

constexpr const char* kStoppedStats =
    R"({"uploadBps":0,"downloadBps":0,"sessionSeconds":0,"pingMs":0,"tunnelHealthy":false,)"
    R"("tunnelVerified":false,"checkFailure":""})";

TEST_F(Telemetry, TotalsOneSecondApartGiveBytesPerSecondAndTheFirstSampleGivesZero) {
    Host host(install, data_home);
    json::object fake{{"totals", json::parse("[[0,0],[1000,2000]]")}, {"request_log", request_log.string()}};
    ASSERT_TRUE(host.call("connect", connect_args(core_config(fake))).ok);

    auto s = stats(host);
    EXPECT_EQ(u64(s, "uploadBps"), 0u);
    EXPECT_EQ(s.at("tunnelHealthy"), true);

    ASSERT_TRUE(eventually([&] { return logged(request_log, "/connections").size() == 1; }, 10s));
    s = stats(host);  // the first sample of the run: rates 0 whatever the totals
    EXPECT_EQ(u64(s, "uploadBps"), 0u);
    EXPECT_EQ(u64(s, "downloadBps"), 0u);

    ASSERT_TRUE(eventually([&] { return u64(stats(host), "uploadBps") != 0; }, 10s));
    s = stats(host);
    // One second of pause plus the request's own time lies between the samples.
    EXPECT_LE(u64(s, "uploadBps"), 1000u);
    EXPECT_GE(u64(s, "uploadBps"), 900u);
    EXPECT_LE(u64(s, "downloadBps"), 2000u);
    EXPECT_GE(u64(s, "downloadBps"), 1800u);
    EXPECT_EQ(s.at("pingMs"), 25);  // the stand-in core's default delay
    EXPECT_EQ(s.at("tunnelVerified"), true);
    EXPECT_EQ(s.at("checkFailure"), "");

    // The totals stay put from now on: the next interval has no traffic.
    ASSERT_TRUE(eventually([&] { return u64(stats(host), "uploadBps") == 0; }, 10s));

    // get_stats advances the session time between polls by itself.
    const auto t0 = u64(stats(host), "sessionSeconds");
    std::this_thread::sleep_for(1100ms);
    EXPECT_GE(u64(stats(host), "sessionSeconds"), t0 + 1);

    ASSERT_TRUE(host.call("disconnect").ok);
    EXPECT_EQ(json::serialize(host.call("get_stats").value), kStoppedStats);
}

// Until a test passes the run is only verifying: its failures say what they saw but never
// call the tunnel lost, and after (a shortened) ten seconds the journal says so once.
TEST_F(Telemetry, DelayTestsThatNeverPassLeaveTheRunUnverifiedAndSayWhatTheySaw) {
    struct Case {
        const char* step;
        const char* failure;
    };
    for (const Case& c : {Case{"504", "сервер не отвечает"}, Case{"503", "сервер отклоняет соединения"}}) {
        SCOPED_TRACE(c.step);
        Host host(install, data_home, {{"VEYRA_TEST_POLL_SPEEDUP", "10"}});
        json::object fake{{"delay", c.step}, {"request_log", request_log.string()}};
        ASSERT_TRUE(host.call("connect", connect_args(core_config(fake))).ok);
        ASSERT_TRUE(eventually([&] { return stats(host).at("checkFailure") == c.failure; }, 10s));
        const std::string entry = std::string("[veyra] трафик не прошёл через туннель за 10 с: ") + c.failure;
        ASSERT_TRUE(eventually([&] { return count_prefixed(journal(host), entry) == 1; }, 10s));
        const auto tests = logged(request_log, "/proxies/").size();
        ASSERT_TRUE(eventually([&] { return logged(request_log, "/proxies/").size() >= tests + 5; }, 10s));
        auto s = stats(host);
        EXPECT_EQ(s.at("tunnelVerified"), false);
        EXPECT_EQ(s.at("tunnelHealthy"), true);
        EXPECT_EQ(u64(s, "pingMs"), 0u);
        EXPECT_EQ(count_prefixed(journal(host), "[veyra] "), 1u);

        // A disconnect forgets what the tests saw; the journal keeps it.
        ASSERT_TRUE(host.call("disconnect").ok);
        EXPECT_EQ(json::serialize(host.call("get_stats").value), kStoppedStats);
        EXPECT_EQ(count_prefixed(journal(host), entry), 1u);
        fs::remove(request_log);
    }
}

// A verified tunnel whose tests start failing is lost at the second failure in a row, and
// healthy again at the next pass, on the same core.
TEST_F(Telemetry, ATunnelThatStopsPassingIsLostAndHealthyAgainWhenItPasses) {
    Host host(install, data_home, {{"VEYRA_TEST_POLL_SPEEDUP", "10"}});
    const auto delay_file = root.path() / "delay-step";
    json::object fake{{"delay_file", delay_file.string()}, {"request_log", request_log.string()}};
    ASSERT_TRUE(host.call("connect", connect_args(core_config(fake))).ok);
    ASSERT_TRUE(eventually([&] { return stats(host).at("tunnelVerified") == true; }, 10s));
    EXPECT_EQ(u64(stats(host), "pingMs"), 25u);

    replace_file(delay_file, "504");
    // The bound is the unshortened worst case: these pauses are a tenth of it.
    ASSERT_TRUE(eventually([&] { return stats(host).at("tunnelHealthy") == false; }, 8s));
    auto s = stats(host);
    EXPECT_EQ(u64(s, "pingMs"), 0u);
    EXPECT_EQ(s.at("checkFailure"), "сервер не отвечает");
    EXPECT_EQ(s.at("tunnelVerified"), true);
    EXPECT_EQ(journal(host), std::vector<std::string>{"[veyra] туннель перестал пропускать трафик: сервер не отвечает"});
    const auto lines = logged(request_log, "/proxies/");
    EXPECT_GE(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.ends_with(" 504"); }), 2);

    replace_file(delay_file, "42");
    ASSERT_TRUE(eventually([&] { return stats(host).at("tunnelHealthy") == true; }, 8s));
    s = stats(host);
    EXPECT_EQ(u64(s, "pingMs"), 42u);
    EXPECT_EQ(s.at("checkFailure"), "");
    EXPECT_EQ(s.at("tunnelVerified"), true);
    EXPECT_EQ(host.call("get_status").value, "connected");
    EXPECT_EQ(journal(host).size(), 1u);
}

TEST_F(Telemetry, FiveTransportFailuresWriteOneEntryPerRun) {
    Host host(install, data_home, {{"VEYRA_TEST_POLL_SPEEDUP", "10"}});
    json::object fake{{"totals", json::parse(R"(["close"])")}, {"request_log", request_log.string()}};
    ASSERT_TRUE(host.call("connect", connect_args(core_config(fake))).ok);

    ASSERT_TRUE(eventually([&] { return count_prefixed(journal(host), "[clash-api] ") == 1; }, 10s));
    auto entries = journal(host);
    auto entry = *std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.rfind("[clash-api] ", 0) == 0; });
    EXPECT_EQ(entry.rfind("[clash-api] 5 failures fetching /connections; beast: ", 0), 0u) << entry;

    const auto polls = logged(request_log, "/connections").size();
    ASSERT_TRUE(eventually([&] { return logged(request_log, "/connections").size() >= polls + 10; }, 10s));
    EXPECT_EQ(count_prefixed(journal(host), "[clash-api] "), 1u);

    // A new run may write its own entry; the journal is kept across the restart.
    ASSERT_TRUE(host.call("disconnect").ok);
    ASSERT_TRUE(host.call("connect", connect_args(core_config(fake), false)).ok);
    ASSERT_TRUE(eventually([&] { return count_prefixed(journal(host), "[clash-api] ") == 2; }, 10s));
}

TEST_F(Telemetry, UnreadableBodiesAreJournalledWithTheStatus) {
    Host host(install, data_home, {{"VEYRA_TEST_POLL_SPEEDUP", "10"}});
    json::object fake{{"totals", json::parse(R"(["garbage"])")}};
    ASSERT_TRUE(host.call("connect", connect_args(core_config(fake))).ok);
    ASSERT_TRUE(eventually([&] { return count_prefixed(journal(host), "[clash-api] ") == 1; }, 10s));
    auto entries = journal(host);
    auto entry = *std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.rfind("[clash-api] ", 0) == 0; });
    EXPECT_EQ(entry.rfind("[clash-api] /connections decode HTTP=200: ", 0), 0u) << entry;
}

TEST_F(Telemetry, AnEarlierRunsPollersStopOnceANewerRunHoldsTheSlot) {
    Host host(install, data_home, {{"VEYRA_TEST_POLL_SPEEDUP", "10"}});
    // The first core ends by itself after its start-up window; its pollers are still around.
    json::object first{{"exit_after", 2.0}, {"request_log", (root.path() / "first.log").string()}};
    ASSERT_TRUE(host.call("connect", connect_args(core_config(first))).ok);
    ASSERT_TRUE(eventually([&] { return host.call("get_status").value == "disconnected"; }, 10s));

    json::object second{{"request_log", request_log.string()}};
    ASSERT_TRUE(host.call("connect", connect_args(core_config(second), false)).ok);
    auto s = stats(host);
    EXPECT_EQ(s.at("tunnelHealthy"), true);
    EXPECT_EQ(u64(s, "uploadBps"), 0u);
    ASSERT_TRUE(eventually([&] { return logged(request_log, "/connections").size() >= 15; }, 10s));
    // A poller of the first run would still carry the first run's secret: the new core
    // would have refused it with 401.
    for (const auto& line : logged(request_log, "/")) EXPECT_EQ(line.find(" 401"), std::string::npos) << line;
    // One traffic poller: about one request per (shortened) pause, not two.
    const auto before = logged(request_log, "/connections").size();
    std::this_thread::sleep_for(1000ms);
    EXPECT_LE(logged(request_log, "/connections").size() - before, 15u);
}

TEST_F(Telemetry, CoreVersionIsTheFirstLineTheCorePrints) {
    Host host(install, data_home);
    auto a = host.call("get_core_version");
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(a.value, "sing-box version 1.13.0 (stand-in core: no traffic is tunnelled)");
}

TEST_F(Telemetry, CoreVersionOfACoreThatCannotAnswerIsAnError) {
    {
        Install bare(root.path() / "bare", false);
        Host host(bare, data_home);
        auto missing = host.call("get_core_version");
        ASSERT_FALSE(missing.ok) << missing;
        EXPECT_EQ(missing.err.rfind("failed to run sing-box version: ", 0), 0u) << missing.err;
        EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
        // A failure is not kept: once the core is there, the same host answers.
        fs::copy_file(Install::core_program(), bare.core());
        auto found = host.call("get_core_version");
        EXPECT_TRUE(found.ok) << found;
    }
#ifndef _WIN32
    struct Case {
        const char* name;
        const char* script;  // nullptr: a file that cannot be run
        const char* reason;
    };
    const Case cases[] = {
        {"answers nothing in time", "#!/bin/sh\nexec sleep 30\n", "no answer within 2000 ms"},
        {"half a line, then nothing", "#!/bin/sh\nprintf 'sing-box vers'\nexec sleep 30\n", "no answer within 2000 ms"},
        {"prints nothing", "#!/bin/sh\nexit 0\n", "it printed nothing"},
        {"prints blanks", "#!/bin/sh\necho '   '\n", "it printed nothing"},
        {"cannot be run", nullptr, "Permission denied"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install odd(root.path() / ("odd-" + std::to_string(++n)), false);
        write_file(odd.core(), c.script ? c.script : "not a program");
        fs::permissions(odd.core(), c.script ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        Host host(odd, data_home);
        auto a = host.call("get_core_version");
        ASSERT_FALSE(a.ok) << a;
        EXPECT_EQ(a.err, std::string("failed to run sing-box version: ") + c.reason);
    }
    // The first line only, trimmed, whatever follows it.
    Install talkative(root.path() / "talkative", false);
    write_file(talkative.core(), "#!/bin/sh\nprintf '  sing-box version 1.13.19\\r\\nEnvironment: go1.24\\n'\n");
    fs::permissions(talkative.core(), fs::perms::owner_all);
    Host host(talkative, data_home);
    EXPECT_EQ(host.call("get_core_version").value, "sing-box version 1.13.19");
#endif
}

}  // namespace
}  // namespace veyra::test
