// Resume from sleep and network changes through veyra-cmd: a private system bus with the
// stand-in logind, route changes made in the test's own network namespace, and the stand-in
// core, whose tunnel a SIGUSR1 turns stale (every later delay test fails) or whose script
// fails one test only.
#include "system_bus.hpp"

namespace veyra::test {
namespace {

class SystemEvents : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kNetworkIsolated) GTEST_SKIP() << "needs a network namespace of its own";
        // A network with a default route, as a machine on a LAN has.
        ASSERT_EQ(sh("ip link add veyra-lan type veth peer name veyra-gw && ip link set veyra-lan up && "
                     "ip link set veyra-gw up && ip addr add 198.18.0.1/24 dev veyra-lan && "
                     "ip route add default via 198.18.0.2 dev veyra-lan"),
                  0);
    }

    static int sh(const std::string& cmd) { return std::system(("set -e; " + cmd + " 2>&1").c_str()); }

    // `delay` scripts the core's delay answers (default: every test passes).
    std::unique_ptr<Host> start_host(std::string bus_address, json::array delay = {}) {
        auto host = std::make_unique<Host>(install, data_home,
                                           std::vector<std::pair<std::string, std::string>>{
                                               {"DBUS_SYSTEM_BUS_ADDRESS", std::move(bus_address)}},
                                           stderr_log);
        json::object fake{{"request_log", request_log.string()}};
        if (!delay.empty()) fake["delay"] = std::move(delay);
        auto a = host->call("connect", connect_args(core_config(fake)));
        EXPECT_TRUE(a.ok) << a;
        // The first delay test of the run passes; the next regular one is two and a half
        // seconds after it.
        EXPECT_TRUE(eventually([&] { return delay_tests() == 1; }, 5000ms));
        first_test_seen = std::chrono::steady_clock::now();
        return host;
    }

    std::size_t delay_tests() {
        std::istringstream in(read_file(request_log));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind("GET /proxies/vpn-out/delay", 0) == 0;
        return n;
    }

    pid_t core_pid(Host& host) { return std::stoi(read_file(host.app_data() / "core.pid")); }
    void make_tunnel_stale(Host& host) { ASSERT_EQ(::kill(core_pid(host), SIGUSR1), 0); }

    static json::object stats(Host& host) {
        auto a = host.call("get_stats");
        return a.ok ? a.value.as_object() : json::object{};
    }
    static bool healthy(Host& host) { return stats(host).at("tunnelHealthy") == true; }
    static std::vector<std::string> journal(Host& host) {
        std::vector<std::string> out;
        const auto answer = host.call("get_recent_errors");
        for (auto& v : answer.value.as_array()) out.emplace_back(v.as_string());
        return out;
    }
    // Any test sooner than this after the first one came early: the regular turn is never
    // sooner than two and a half seconds after a pass.
    static constexpr auto kBeforeTheRegularTurn = 2400ms;
    std::chrono::steady_clock::time_point first_test_seen;

    TempDir root{"veyra-sleep"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
    fs::path request_log = root.path() / "requests.log";
    fs::path stderr_log = root.path() / "host-stderr.log";
    PrivateSystemBus bus{root.path()};
    FakeLogind logind{bus};
};

TEST_F(SystemEvents, ResumeWithAStaleTunnelMarksItDownWithinOneSecond) {
    auto host = start_host(bus.address());
    make_tunnel_stale(*host);
    logind.emit("sleep");
    logind.emit("resume");
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !healthy(*host); }, 3000ms));
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // One failed test was enough; going to sleep asked for none.
    EXPECT_EQ(delay_tests(), 2u);
    EXPECT_EQ(stats(*host).at("pingMs"), 0);
    // Nothing was said about the notifications: both could be had.
    EXPECT_EQ(read_file(stderr_log), "");
}

TEST_F(SystemEvents, ResumeWithALiveTunnelTestsOnceAndChangesNothing) {
    auto host = start_host(bus.address());
    const auto pid = core_pid(*host);
    const auto before = stats(*host).at("sessionSeconds").to_number<std::uint64_t>();
    logind.emit("resume");
    ASSERT_TRUE(eventually([&] { return delay_tests() == 2; }, 2000ms));
    std::this_thread::sleep_for(1500ms);
    auto s = stats(*host);
    EXPECT_EQ(s.at("tunnelHealthy"), true);
    EXPECT_EQ(s.at("pingMs"), 25);
    EXPECT_GE(s.at("sessionSeconds").to_number<std::uint64_t>(), before + 1);  // the same session goes on
    EXPECT_EQ(host->call("get_status").value, "connected");
    EXPECT_EQ(core_pid(*host), pid);
    EXPECT_EQ(delay_tests(), 2u);
}

// A network change made after the first test: whether it brings a test before the regular
// turn, and whether that test's failure alone takes the tunnel as lost. The core fails its
// second test only, whichever it is; a lost tunnel is healthy again at the next.
struct NetworkChange {
    const char* name;
    const char* before;                // set-up made before the host starts
    std::vector<const char*> changes;  // made a twentieth of a second apart
    bool early;                        // a test comes before the regular turn
    bool down;                         // its failure alone takes the tunnel as lost
};

const char* const kToGateway3 = "ip route replace default via 198.18.0.3 dev veyra-lan";
const char* const kToGateway2 = "ip route replace default via 198.18.0.2 dev veyra-lan";

class NetworkChanges : public SystemEvents, public testing::WithParamInterface<NetworkChange> {};

TEST_P(NetworkChanges, TestNowAndWeight) {
    const auto& c = GetParam();
    if (*c.before) ASSERT_EQ(sh(c.before), 0);
    auto host = start_host(bus.address(), json::array{25, "504", 25});
    auto at = std::chrono::steady_clock::now();
    for (const char* change : c.changes) {
        std::this_thread::sleep_until(at);
        ASSERT_EQ(sh(change), 0) << change;
        at += 50ms;
    }
    ASSERT_TRUE(eventually([&] { return delay_tests() == 2; }, 5000ms));
    const auto second = std::chrono::steady_clock::now() - first_test_seen;
    EXPECT_EQ(second < kBeforeTheRegularTurn, c.early)
        << std::chrono::duration_cast<std::chrono::milliseconds>(second).count() << " ms after the first test";
    // Moments close together share one test: the next one is the retry of the failed test.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(delay_tests(), 2u);
    ASSERT_TRUE(eventually([&] { return delay_tests() == 3; }, 5000ms));
    ASSERT_TRUE(eventually([&] { return healthy(*host); }, 2000ms));
    const auto lost = journal(*host);
    EXPECT_EQ(lost.size(), c.down ? 1u : 0u);
    if (c.down && !lost.empty()) EXPECT_EQ(lost[0], "[veyra] туннель перестал пропускать трафик: сервер не отвечает");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkChanges,
    testing::Values(
        NetworkChange{"default_route_moves_to_another_gateway", "", {kToGateway3}, true, true},
        NetworkChange{"ten_route_changes_within_a_second_run_one_test", "",
                      {kToGateway3, kToGateway2, kToGateway3, kToGateway2, kToGateway3, kToGateway2, kToGateway3,
                       kToGateway2, kToGateway3, kToGateway2},
                      true, true},
        NetworkChange{"the_default_route_goes_away", "", {"ip route del default"}, true, true},
        NetworkChange{"a_new_address_on_the_interface_carrying_it_counts_as_one_failure", "",
                      {"ip addr add 198.18.0.9/24 dev veyra-lan"}, true, false},
        NetworkChange{"the_same_default_route_again_is_no_change", "", {kToGateway2}, false, false},
        NetworkChange{"a_route_that_is_not_the_default", "", {"ip route add 198.20.0.0/16 via 198.18.0.2"}, false, false},
        NetworkChange{"an_address_on_another_interface", "ip link add veyra-other type veth peer name veyra-other2",
                      {"ip link set veyra-other up && ip addr add 198.19.5.1/24 dev veyra-other"}, false, false},
        NetworkChange{"the_tunnels_own_interface_is_left_out",
                      "ip tuntap add dev veyra-tun0 mode tun && ip link set veyra-tun0 up",
                      {"ip addr add 172.19.0.1/30 dev veyra-tun0 && ip route add default dev veyra-tun0 metric 5 && "
                       "ip route add 0.0.0.0/1 dev veyra-tun0"},
                      false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemEvents, WithoutTheBusTheHostSaysSoOnceAndTestsOnItsUsualTurn) {
    auto host = start_host("unix:path=" + (root.path() / "no-bus-here").string(), json::array{25, "504", 25});
    logind.emit("resume");
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(delay_tests(), 1u);
    EXPECT_TRUE(healthy(*host));
    // Nothing else is lost: the regular turn still comes, and its failure counts as one.
    ASSERT_TRUE(eventually([&] { return delay_tests() == 3; }, 12000ms));
    EXPECT_TRUE(healthy(*host));

    const auto err = read_file(stderr_log);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[veyra] no sleep notifications (system bus unix:path=", 0), 0u) << err;
    EXPECT_NE(err.find("network changes are still watched"), std::string::npos) << err;
    // The journal stays for the core's own output.
    auto journal = host->call("get_recent_errors");
    EXPECT_EQ(json::serialize(journal.value), "[]");
}

}  // namespace
}  // namespace veyra::test
