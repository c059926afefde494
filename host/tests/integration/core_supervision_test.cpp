// The core supervisor through veyra-cmd with the stand-in core: start, watch, stop, the
// early-exit messages and the journal.
#include "harness.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

namespace veyra::test {
namespace {

constexpr const char* kSilentExit = "ядро остановилось сразу после запуска, без сообщения";

class CoreSupervision : public ::testing::Test {
protected:
    TempDir root{"veyra-core"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
#ifdef _WIN32
    // On Windows the remedy is an elevated run of the whole program.
    std::string admin_hint = " (запустите .exe от имени администратора — TUN-режиму нужны права)";
#else
    // On Linux the remedy is the core's capability, named with the core's own path.
    std::string admin_hint = " (ядру нужно право cap_net_admin — установите Veyra из пакета или выполните: sudo setcap "
                             "cap_net_admin+ep " + install.core().string() + ")";
#endif

    std::optional<pid_t> pid_file() {
        auto text = read_file(data_home / "com.korrin.vpn.client.desktop" / "core.pid");
        if (text.empty()) return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }
    fs::path config_file() { return data_home / "com.korrin.vpn.client.desktop" / "singbox-config.json"; }
};

TEST_F(CoreSupervision, ConnectRunsTheCoreAndDisconnectEndsIt) {
    Host host(install, data_home);
    auto connected = host.call("connect", connect_args(core_config()));
    ASSERT_TRUE(connected.ok) << connected;
    EXPECT_TRUE(connected.value.is_null());

    EXPECT_EQ(host.call("get_status").value, "connected");
    auto pid = pid_file();
    ASSERT_TRUE(pid);
    EXPECT_EQ(parent_of(*pid), host.pid());
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(executable_of(*pid), install.core(), ec)) << executable_of(*pid);
    EXPECT_EQ(host.call("core_alive").value, true);

    // The configuration holds the controller secret: the user alone may read it, and the
    // directory it lives in, created by this connect, is the user's alone too. (Wine makes
    // access lists up from Unix modes, so on Windows the store's tests check them instead.)
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(host.app_data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    auto written = json::parse(read_file(config_file()));
    auto secret = std::string(written.at_pointer("/experimental/clash_api/secret").as_string());
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(json::serialize(host.call("get_recent_errors").value).find(secret), std::string::npos);

    auto stopped = host.call("disconnect");
    ASSERT_TRUE(stopped.ok) << stopped;
    EXPECT_TRUE(stopped.value.is_null());
    EXPECT_FALSE(process_alive(*pid));
    EXPECT_FALSE(fs::exists(host.app_data() / "core.pid"));
    EXPECT_EQ(host.call("get_status").value, "disconnected");
    EXPECT_EQ(host.call("core_alive").value, false);
    EXPECT_EQ(json::serialize(host.call("get_stats").value),
              R"({"uploadBps":0,"downloadBps":0,"sessionSeconds":0,"pingMs":0,"tunnelHealthy":false,"tunnelVerified":false,"checkFailure":""})");
}

// A core that is killed leaves its policy rules and routes in the system; asked to stop, it
// takes them down itself. One that does not stop when asked is killed all the same.
TEST_F(CoreSupervision, DisconnectAsksTheCoreToStopBeforeKillingIt) {
    struct Case {
        const char* name;
        bool ignores_request;
    };
    for (const Case& c : {Case{"stops when asked", false}, Case{"ignores the request", true}}) {
        SCOPED_TRACE(c.name);
        auto marker = root.path() / (std::string("stopped-") + (c.ignores_request ? "ignoring" : "asked"));
        Host host(install, data_home);
        json::object fake{{"stop_marker", marker.string()}};
        if (c.ignores_request) fake["ignore_sigterm"] = true;
        auto connected = host.call("connect", connect_args(core_config(fake)));
        ASSERT_TRUE(connected.ok) << connected;
        auto pid = pid_file();
        ASSERT_TRUE(pid);

        auto stopped = host.call("disconnect");
        ASSERT_TRUE(stopped.ok) << stopped;
        EXPECT_FALSE(process_alive(*pid));
        EXPECT_EQ(fs::exists(marker), kCoreIsAskedToStop && !c.ignores_request);
        EXPECT_EQ(host.call("get_status").value, "disconnected");
    }
}

// Outliving the start-up window proves only that the core did not fail at once; until it
// reports its start it may still be setting up its routes, and traffic leaves past the tunnel.
TEST_F(CoreSupervision, ConnectAnswersOnceTheCoreReportsItsStart) {
    auto marker = root.path() / "reported";
    Host host(install, data_home);

    // Reported well after the window: the answer comes after the report, not at the window's end.
    auto late = host.call("connect", connect_args(core_config({{"started_after", 2.5}, {"started_marker", marker.string()}})));
    ASSERT_TRUE(late.ok) << late;
    EXPECT_TRUE(fs::exists(marker)) << "connect answered before the core reported its start";
    // The report is for the host, not an entry of the diagnostics journal.
    EXPECT_EQ(json::serialize(host.call("get_recent_errors").value).find("veyra-core"), std::string::npos);
    ASSERT_TRUE(host.call("disconnect").ok);

    // Ended after the window without having reported: a failed start, not a connection.
    auto ended = host.call("connect", connect_args(core_config({{"started_after", 5}, {"exit_after", 2},
                                                                {"exit_lines", json::array{"listen tun: busy"}}})));
    ASSERT_FALSE(ended.ok) << ended;
    EXPECT_EQ(ended.err, "ядро остановилось: listen tun: busy");
    EXPECT_EQ(host.call("get_status").value, "disconnected");
    EXPECT_FALSE(fs::exists(host.app_data() / "core.pid"));

    // Never reported: the core is kept, as a core past its window always was, and the journal
    // says so.
    auto silent = host.call("connect", connect_args(core_config({{"started_after", -1}})), 30s);
    ASSERT_TRUE(silent.ok) << silent;
    EXPECT_EQ(host.call("get_status").value, "connected");
    auto journal = json::serialize(host.call("get_recent_errors").value);
    EXPECT_NE(journal.find("ядро не сообщило о готовности"), std::string::npos) << journal;
}

// A core that did not stop by itself (killed from outside, killed after ignoring the request
// to stop, or ended with its host) leaves its policy rules; the core program's clean-up is
// run at once, or at the host's next start, and never after a core that stopped as asked.
TEST_F(CoreSupervision, WhatACoreLeftIsRemovedWhenItDidNotStopByItself) {
    auto log = root.path() / "tidy.log";
    const std::string tidy_line = "tidy " + config_file().string() + "\n";
    auto config = [&](json::object extra = {}) {
        extra["tidy_log"] = log.string();
        return connect_args(core_config(std::move(extra)));
    };
    struct Case {
        const char* name;
        json::object switches;
        std::function<void(Host&, pid_t)> end;
        bool tidied;
    };
    const Case cases[] = {
        {"stopped as asked", {}, [](Host& h, pid_t) { ASSERT_TRUE(h.call("disconnect").ok); }, !kCoreIsAskedToStop},
        {"killed after ignoring the request to stop", {{"ignore_sigterm", true}},
         [](Host& h, pid_t) { ASSERT_TRUE(h.call("disconnect").ok); }, true},
        {"killed from outside", {}, [](Host&, pid_t core) { kill_process(core); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        Host host(install, data_home);
        ASSERT_TRUE(host.call("connect", config(c.switches)).ok);
        auto core = pid_file();
        ASSERT_TRUE(core);
        c.end(host, *core);
        if (c.tidied) {
            EXPECT_TRUE(eventually([&] { return read_file(log) == tidy_line; })) << read_file(log);
            EXPECT_EQ(host.call("get_status").value, "disconnected");
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(read_file(log), "");
        }
    }

    SCOPED_TRACE("the host killed while connected, then started again");
    {
        Host host(install, data_home);
        // Its start may clean up after the core killed above; only what follows counts here.
        ASSERT_EQ(host.call("get_status").value, "disconnected");
        fs::remove(log);
        ASSERT_TRUE(host.call("connect", config()).ok);
        host.kill_hard();
        ASSERT_TRUE(host.wait_exit(5s));
    }
    auto core = pid_file();
    ASSERT_TRUE(core) << "a killed host leaves core.pid naming its core";
    ASSERT_TRUE(eventually([&] { return !process_alive(*core); }));
    EXPECT_EQ(read_file(log), "") << "nothing runs until the host starts again";
    {
        Host next(install, data_home);
        EXPECT_EQ(next.call("get_status").value, "disconnected");
        EXPECT_EQ(read_file(log), tidy_line) << "the clean-up runs before the first command is answered";
    }
    Host again(install, data_home);
    EXPECT_EQ(again.call("get_status").value, "disconnected");
    EXPECT_EQ(read_file(log), tidy_line) << "core.pid naming a living core, or none, asks for no clean-up";
}

TEST_F(CoreSupervision, EachStartGetsAFreshSecretAndTheCoreChecksIt) {
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    auto first = json::parse(read_file(config_file())).at_pointer("/experimental/clash_api/secret");
    ASSERT_TRUE(host.call("disconnect").ok);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    auto second = json::parse(read_file(config_file())).at_pointer("/experimental/clash_api/secret");
    EXPECT_NE(first, second);
    EXPECT_EQ(host.call("core_alive").value, true);
}

TEST_F(CoreSupervision, CoreEndingInsideTheStartupWindowFailsTheStart) {
    struct Case {
        const char* name;
        json::array exit_lines;  // printed before the core exits at once
        std::string message;
    };
    const Case cases[] = {
        {"permission denied gets the hint", {"Permission denied"}, std::string("ядро остановилось: Permission denied") + admin_hint},
        {"operation not permitted", {"open /dev/net/tun: operation not permitted"},
         std::string("ядро остановилось: open /dev/net/tun: operation not permitted") + admin_hint},
        {"Denied in any letter case", {"start", "ACCESS DENIED", "bye"},
         std::string("ядро остановилось: start | ACCESS DENIED | bye") + admin_hint},
        {"three lines, no hint", {"A", "B", "C"}, "ядро остановилось: A | B | C"},
        {"only the last six lines", {"denied", "2", "3", "4", "5", "6", "7"}, "ядро остановилось: 2 | 3 | 4 | 5 | 6 | 7"},
        {"no output", {}, kSilentExit},
        {"one blank line", {"   "}, kSilentExit},
        {"two blank lines leave the bare separator", {"", "\t"}, "ядро остановилось:  | "},
    };
    Host host(install, data_home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::object fake{{"exit_after", 0}, {"exit_lines", c.exit_lines}};
        auto r = host.call("connect", connect_args(core_config(fake)));
        ASSERT_FALSE(r.ok) << r;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(host.call("get_last_error").value, json::value(c.message));
        EXPECT_EQ(host.call("get_status").value, "disconnected");
        EXPECT_FALSE(fs::exists(host.app_data() / "core.pid"));
    }
}

TEST_F(CoreSupervision, KeepingDiagnosticsJoinsOldAndNewLines) {
    Host host(install, data_home);
    auto first = host.call("connect", connect_args(core_config({{"exit_lines", json::array{"old line"}}})));
    ASSERT_EQ(first.err, "ядро остановилось: old line");

    auto second = host.call("connect", connect_args(core_config({{"exit_lines", json::array{"Permission denied"}}}), false));
    EXPECT_EQ(second.err, std::string("ядро остановилось: old line | Permission denied") + admin_hint);
    EXPECT_EQ(json::serialize(host.call("get_recent_errors").value), R"(["old line","Permission denied"])");

    // A later start that keeps diagnostics and succeeds leaves the last error in place.
    ASSERT_TRUE(host.call("connect", connect_args(core_config(), false)).ok);
    EXPECT_EQ(host.call("get_last_error").value, json::value(second.err));
    ASSERT_TRUE(host.call("disconnect").ok);

    // Resetting clears both before the new core writes anything.
    ASSERT_TRUE(host.call("connect", connect_args(core_config(), true)).ok);
    EXPECT_TRUE(host.call("get_last_error").value.is_null());
    EXPECT_EQ(json::serialize(host.call("get_recent_errors").value), "[]");
    // Left out, resetDiagnostics counts as true.
    ASSERT_TRUE(host.call("disconnect").ok);
    ASSERT_FALSE(host.call("connect", connect_args(core_config({{"exit_lines", json::array{"x"}}}))).ok);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    EXPECT_TRUE(host.call("get_last_error").value.is_null());
}

TEST_F(CoreSupervision, JournalKeepsTheNewest32ValidLines) {
    Host host(install, data_home);
    json::array print;
    for (int i = 1; i <= 40; ++i) print.emplace_back("  line " + std::to_string(i) + "\r");
    print.emplace_back("hex:ff fe 41");                  // not UTF-8: no entry
    print.emplace_back("hex:c3 28");                     // broken sequence: no entry
    print.emplace_back("hex:ed a0 80");                  // an encoded surrogate: no entry
    print.emplace_back("     ");                         // blanks: an empty entry
    print.emplace_back("hex:c2a0 d0bfd180d0b8d0b2d0b5d182 e38080");  // Unicode blanks trimmed
    ASSERT_TRUE(host.call("connect", connect_args(core_config({{"print", print}}))).ok);

    json::array expected;
    for (int i = 11; i <= 40; ++i) expected.emplace_back("line " + std::to_string(i));
    expected.emplace_back("");
    expected.emplace_back("привет");
    EXPECT_EQ(host.call("get_recent_errors").value, json::value(expected));
}

TEST_F(CoreSupervision, StandardOutputLinesReachTheJournalToo) {
    Host host(install, data_home);
    auto r = host.call("connect", connect_args(core_config({{"exit_lines", json::array{"from stdout"}}, {"stream", "stdout"}})));
    EXPECT_EQ(r.err, "ядро остановилось: from stdout");
}

TEST_F(CoreSupervision, FloodingCoreCannotGrowTheJournal) {
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config({{"flood", true}}))).ok);
    for (int i = 0; i < 5; ++i) {
        auto journal = host.call("get_recent_errors").value.as_array();
        EXPECT_LE(journal.size(), 32u);
        std::this_thread::sleep_for(100ms);
    }
    auto stopped = host.call("disconnect");
    EXPECT_TRUE(stopped.ok) << stopped;
}

TEST_F(CoreSupervision, CoreAliveNeedsATimelyControllerAnswer) {
    struct Case {
        const char* name;
        json::object switches;
        bool alive;
    };
    const Case cases[] = {
        {"answers", {}, true},
        {"answers after half a second", {{"slow_ms", 500}}, true},
        {"answers after the time limit", {{"slow_ms", 2500}}, false},
        {"never answers", {{"silent", true}}, false},
        {"does not listen", {{"no_controller", true}}, false},
    };
    Host host(install, data_home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host.call("connect", connect_args(core_config(c.switches))).ok);
        EXPECT_EQ(host.call("core_alive").value, c.alive);
        // The run slot is not consulted: the core is there either way.
        EXPECT_EQ(host.call("get_status").value, "connected");
        ASSERT_TRUE(host.call("disconnect").ok);
    }
}

TEST_F(CoreSupervision, RefusedSecondConnectChangesNothing) {
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    auto pid = pid_file();
    const auto config_before = read_file(config_file());
    auto again = host.call("connect", connect_args(core_config({{"print", json::array{"second"}}})));
    EXPECT_EQ(again.err, "sing-box is already running — disconnect first");
    // The running core's file and secret stay: the controller still answers to them.
    EXPECT_EQ(read_file(config_file()), config_before);
    EXPECT_EQ(host.call("core_alive").value, true);
    EXPECT_EQ(host.call("get_status").value, "connected");
    EXPECT_EQ(pid_file(), pid);
}

TEST_F(CoreSupervision, DisconnectDuringTheStartupWindowFailsThatConnect) {
    Host host(install, data_home);
    auto id = host.send("connect", connect_args(core_config()));
    ASSERT_TRUE(eventually([&] { return pid_file().has_value(); }));
    std::this_thread::sleep_for(200ms);
    auto stopped = host.call("disconnect");
    EXPECT_TRUE(stopped.ok) << stopped;
    auto r = host.wait(id);
    EXPECT_EQ(r.err, kSilentExit);
    EXPECT_EQ(host.call("get_last_error").value, json::value(kSilentExit));
    EXPECT_EQ(host.call("get_status").value, "disconnected");
}

TEST_F(CoreSupervision, CoreEndingLaterEmptiesTheSlot) {
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config({{"exit_after", 1.6}}))).ok);
    EXPECT_EQ(host.call("get_status").value, "connected");
    EXPECT_TRUE(eventually([&] { return host.call("get_status").value == "disconnected"; }));
    // The early-exit rule applies only inside the start-up window.
    EXPECT_TRUE(host.call("get_last_error").value.is_null());
}

TEST_F(CoreSupervision, ConfigurationThatIsNotJsonStillReachesTheCore) {
    Host host(install, data_home);
    auto r = host.call("connect", {{"configJson", "{not json at all"}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(read_file(config_file()), "{not json at all");
    EXPECT_TRUE(r.err.starts_with("ядро остановилось: FATAL[0000] decode config at ")) << r.err;
    EXPECT_NE(r.err.find(config_file().string()), std::string::npos) << r.err;
}

TEST_F(CoreSupervision, MissingConfigurationArgumentChangesNothing) {
    Host host(install, data_home);
    auto r = host.call("connect", {{"resetDiagnostics", true}});
    EXPECT_EQ(r.err, "invalid args `configJson` for command `connect`: command connect missing required key configJson");
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_FALSE(fs::exists(host.app_data()));
}

TEST_F(CoreSupervision, FreshHostAnswersItsStartValues) {
    Host host(install, data_home);
    EXPECT_EQ(host.call("get_status").value, "disconnected");
    EXPECT_EQ(host.call("core_alive").value, false);
    EXPECT_EQ(host.call("disconnect").value, nullptr);
    EXPECT_EQ(host.call("force_stop_core").value, 0);
    EXPECT_EQ(json::serialize(host.call("get_recent_errors").value), "[]");
    EXPECT_TRUE(host.call("get_last_error").value.is_null());
}

TEST_F(CoreSupervision, MissingCoreExecutableIsReported) {
    TempDir other{"veyra-nocore"};
    Install bare(other.path() / "app", /*with_core=*/false);
    Host host(bare, data_home);
    auto r = host.call("connect", connect_args(core_config()));
    EXPECT_EQ(r.err, "failed to locate sing-box sidecar: " + bare.core().string() + ": no such file");
    EXPECT_TRUE(fs::exists(config_file()));
}

TEST_F(CoreSupervision, CoreWithoutExecRightsCannotBeSpawned) {
#ifdef _WIN32
    GTEST_SKIP() << "wine starts a program whatever its access list allows";
#endif
    fs::permissions(install.core(), fs::perms::owner_read | fs::perms::owner_write);
    Host host(install, data_home);
    auto r = host.call("connect", connect_args(core_config()));
    // Even root cannot run a file that nobody may execute.
    EXPECT_EQ(r.err, "failed to spawn sing-box: Permission denied");
}

TEST_F(CoreSupervision, AppDataDirectoryThatCannotBeCreated) {
    write_file(root.path() / "blocker", "a file where a directory should be");
    Host host(install, root.path() / "blocker");
    auto r = host.call("connect", connect_args(core_config()));
    EXPECT_TRUE(r.err.starts_with("could not create app data dir: ")) << r;
}

TEST_F(CoreSupervision, AppDataPathsWithOddCharacters) {
    struct Case {
        std::string dir;
        std::string error;  // empty: the start succeeds
    };
    const Case cases[] = {
#ifdef _WIN32
        // Windows forbids quotes in names and takes backslashes for separators.
        {"data dir with 'quotes' & 100% ^odd", ""},
#else
        {"data dir with \"quotes\" and \\ backslash", ""},
#endif
        {"данные", ""},
        {"bad \xff byte", "config path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
#ifdef _WIN32
        // Windows names files in UTF-16: a name that is not valid UTF-8 cannot be made.
        if (!c.error.empty()) continue;
#endif
        auto home = root.path() / c.dir;
        Host host(install, home);
        auto r = host.call("connect", connect_args(core_config()));
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok) << r;
            EXPECT_EQ(host.call("core_alive").value, true);
            ASSERT_TRUE(host.call("disconnect").ok);
        } else {
            EXPECT_EQ(r.err, c.error);
            // The configuration was written before the path was found unusable.
            EXPECT_TRUE(fs::exists(home / "com.korrin.vpn.client.desktop" / "singbox-config.json"));
            EXPECT_EQ(host.call("get_status").value, "disconnected");
        }
    }
}

// The core reaches its servers directly, whatever proxy the user's session names; everything
// else of the host's environment it gets as it is.
TEST_F(CoreSupervision, CoreGetsEmptyProxyVariables) {
    Host host(install, data_home,
              {{"HTTP_PROXY", "http://198.18.0.1:3128"}, {"all_proxy", "socks5://198.18.0.1:1080"}, {"KEEP_ME", "yes"}});
    const auto environment_file = root.path() / "core-environment";
    ASSERT_TRUE(host.call("connect", connect_args(core_config({{"environment_file", environment_file.string()}}))).ok);
    std::vector<std::string> vars;
    std::istringstream in(read_file(environment_file));
    for (std::string v; std::getline(in, v, '\0');) vars.push_back(v);
#ifdef _WIN32
    // Windows takes HTTP_PROXY and http_proxy for one variable: the core gets it once.
    auto same_name = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
    };
#else
    auto same_name = [](std::string_view a, std::string_view b) { return a == b; };
#endif
    auto values_of = [&](std::string_view name) {
        std::vector<std::string> values;
        for (std::string_view v : vars)
            if (const auto eq = v.find('=', 1); eq != std::string_view::npos && same_name(v.substr(0, eq), name))
                values.emplace_back(v.substr(eq + 1));
        return values;
    };
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        EXPECT_EQ(values_of(name), std::vector<std::string>{""}) << name;
    EXPECT_EQ(values_of("KEEP_ME"), std::vector<std::string>{"yes"});
}

}  // namespace
}  // namespace veyra::test
