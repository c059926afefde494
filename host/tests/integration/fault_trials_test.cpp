// Fault trials with real processes: the core killed from outside at random moments, and the
// host itself killed while connected. Each trial is seeded; the seed is printed, and
// VEYRA_TRIAL_SEED replays it.
#include "harness.hpp"

namespace veyra::test {
namespace {

constexpr const char* kSilentExit = "ядро остановилось сразу после запуска, без сообщения";

std::uint32_t trial_seed(const char* trial) {
    std::uint32_t seed = std::random_device{}();
    if (const char* v = std::getenv("VEYRA_TRIAL_SEED"); v && *v) seed = static_cast<std::uint32_t>(std::stoul(v));
    std::printf("[ trial    ] %s: seed %u (VEYRA_TRIAL_SEED=%u replays it)\n", trial, seed, seed);
    return seed;
}

// Every running copy of this install's core, found by executable path.
std::vector<pid_t> cores_of(const Install& install) { return processes_of(install.core()); }

class FaultTrials : public ::testing::Test {
protected:
    TempDir root{"veyra-trials"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
    fs::path pid_path = data_home / "com.korrin.vpn.client.desktop" / "core.pid";

    std::optional<pid_t> pid_file() {
        auto text = read_file(pid_path);
        if (text.empty()) return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }
};

enum class Moment { starting, connected, stopping };

// The core killed with SIGKILL from outside at 20 moments spread over its life. Each time
// the host notices, answers as for a core that ended by itself, collects the process, and
// core.pid is removed by a stop or a failed start.
TEST_F(FaultTrials, CoreKilledFromOutsideAtRandomMoments) {
    std::mt19937 rng(trial_seed("core killed from outside"));
    Host host(install, data_home);
    const Moment moments[] = {Moment::starting, Moment::connected, Moment::stopping};
    // A core that dies while connected: the watcher empties the run slot; nothing stops the
    // core, so core.pid keeps its id for the next start's stale-core search.
    auto check_died_while_connected = [&](pid_t core) {
        EXPECT_TRUE(eventually([&] { return host.call("get_status").value == "disconnected"; }));
        EXPECT_TRUE(eventually([&] { return process_gone(core); })) << core;
        EXPECT_EQ(pid_file(), core);
        EXPECT_TRUE(host.call("disconnect").ok);
        EXPECT_EQ(host.call("get_status").value, "disconnected");
    };
    for (int trial = 0; trial < 20; ++trial) {
        const Moment moment = moments[trial % 3];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", moment " + std::to_string(static_cast<int>(moment)));
        if (moment == Moment::starting) {
            auto id = host.send("connect", connect_args(core_config()));
            ASSERT_TRUE(eventually([&] { return pid_file().has_value() && *pid_file() != 0; }));
            const pid_t core = *pid_file();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 900)(rng)));
            kill_process(core);
            auto r = host.wait(id);
            if (r.ok) {
                // A slow machine let the start-up window close before the kill landed.
                check_died_while_connected(core);
                continue;
            }
            EXPECT_EQ(r.err, kSilentExit);
            EXPECT_EQ(host.call("get_status").value, "disconnected");
            EXPECT_EQ(host.call("get_last_error").value, json::value(kSilentExit));
            EXPECT_FALSE(pid_file()) << "a failed start removes core.pid";
            EXPECT_TRUE(eventually([&] { return process_gone(core); })) << core;
            continue;
        }
        auto up = host.call("connect", connect_args(core_config()));
        ASSERT_TRUE(up.ok) << up;
        const pid_t core = *pid_file();
        if (moment == Moment::connected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 800)(rng)));
            kill_process(core);
            check_died_while_connected(core);
        } else {
            auto id = host.send("disconnect");
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
            kill_process(core);
            auto stopped = host.wait(id);
            EXPECT_TRUE(stopped.ok) << stopped;
            EXPECT_EQ(host.call("get_status").value, "disconnected");
            EXPECT_FALSE(pid_file());
            EXPECT_TRUE(eventually([&] { return process_gone(core); })) << core;
        }
        EXPECT_EQ(host.call("get_stats").value.at("tunnelHealthy"), false);
    }
    EXPECT_TRUE(cores_of(install).empty());
}

// The host killed with SIGKILL while connected, ten times over: its core ends with it, and
// the next run of the host finds nothing stale to end.
TEST_F(FaultTrials, HostKilledWhileConnected) {
    std::mt19937 rng(trial_seed("host killed while connected"));
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Host host(install, data_home);
        EXPECT_EQ(host.call("force_stop_core").value, 0) << "a core of the run before was still there";
        auto up = host.call("connect", connect_args(core_config()));
        ASSERT_TRUE(up.ok) << up;
        const pid_t core = *pid_file();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(rng)));
        host.kill_hard();
        ASSERT_TRUE(host.wait_exit(5s));
        EXPECT_TRUE(eventually([&] { return !process_alive(core); })) << core;
        EXPECT_TRUE(cores_of(install).empty());
    }
    Host last(install, data_home);
    EXPECT_EQ(last.call("force_stop_core").value, 0);
    EXPECT_FALSE(pid_file());
}

}  // namespace
}  // namespace veyra::test
