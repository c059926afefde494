// Resume from sleep and network changes through veyra-cmd: a private system bus with the
// stand-in logind, route changes made in the test's own network namespace, and the stand-in
// core, whose tunnel a SIGUSR1 turns stale (every later delay test fails).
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

    std::unique_ptr<Host> start_host(std::string bus_address) {
        auto host = std::make_unique<Host>(install, data_home,
                                           std::vector<std::pair<std::string, std::string>>{
                                               {"DBUS_SYSTEM_BUS_ADDRESS", std::move(bus_address)}},
                                           stderr_log);
        json::object fake{{"request_log", request_log.string()}};
        auto a = host->call("connect", connect_args(core_config(fake)));
        EXPECT_TRUE(a.ok) << a;
        // The first delay test of the run; the next regular one is ten seconds later.
        EXPECT_TRUE(eventually([&] { return delay_tests() == 1; }, 5000ms));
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

// A network change made while the tunnel is stale: how many delay tests it brings within
// three seconds, and whether the tunnel is then taken as down.
struct NetworkChange {
    const char* name;
    const char* before;                // set-up made before the host starts
    std::vector<const char*> changes;  // made a tenth of a second apart
    std::size_t tests;
    bool down;
};

const char* const kToGateway3 = "ip route replace default via 198.18.0.3 dev veyra-lan";
const char* const kToGateway2 = "ip route replace default via 198.18.0.2 dev veyra-lan";

class NetworkChanges : public SystemEvents, public testing::WithParamInterface<NetworkChange> {};

TEST_P(NetworkChanges, TestNowAndWeight) {
    const auto& c = GetParam();
    if (*c.before) ASSERT_EQ(sh(c.before), 0);
    auto host = start_host(bus.address());
    make_tunnel_stale(*host);
    auto at = std::chrono::steady_clock::now();
    for (const char* change : c.changes) {
        std::this_thread::sleep_until(at);
        ASSERT_EQ(sh(change), 0) << change;
        at += 100ms;
    }
    std::this_thread::sleep_for(3000ms);
    EXPECT_EQ(delay_tests(), 1 + c.tests);
    EXPECT_EQ(healthy(*host), !c.down);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkChanges,
    testing::Values(
        NetworkChange{"default_route_moves_to_another_gateway", "", {kToGateway3}, 1, true},
        NetworkChange{"ten_route_changes_within_a_second_run_one_test", "",
                      {kToGateway3, kToGateway2, kToGateway3, kToGateway2, kToGateway3, kToGateway2, kToGateway3,
                       kToGateway2, kToGateway3, kToGateway2},
                      1, true},
        NetworkChange{"the_default_route_goes_away", "", {"ip route del default"}, 1, true},
        NetworkChange{"a_new_address_on_the_interface_carrying_it_counts_as_one_failure", "",
                      {"ip addr add 198.18.0.9/24 dev veyra-lan"}, 1, false},
        NetworkChange{"the_same_default_route_again_is_no_change", "", {kToGateway2}, 0, false},
        NetworkChange{"a_route_that_is_not_the_default", "", {"ip route add 198.20.0.0/16 via 198.18.0.2"}, 0, false},
        NetworkChange{"an_address_on_another_interface", "ip link add veyra-other type veth peer name veyra-other2",
                      {"ip link set veyra-other up && ip addr add 198.19.5.1/24 dev veyra-other"}, 0, false},
        NetworkChange{"the_tunnels_own_interface_is_left_out",
                      "ip tuntap add dev veyra-tun0 mode tun && ip link set veyra-tun0 up",
                      {"ip addr add 172.19.0.1/30 dev veyra-tun0 && ip route add default dev veyra-tun0 metric 5 && "
                       "ip route add 0.0.0.0/1 dev veyra-tun0"},
                      0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemEvents, WithoutTheBusTheHostSaysSoOnceAndTestsOnItsUsualTurn) {
    auto host = start_host("unix:path=" + (root.path() / "no-bus-here").string());
    make_tunnel_stale(*host);
    logind.emit("resume");
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(delay_tests(), 1u);
    EXPECT_TRUE(healthy(*host));
    // Nothing else is lost: the regular turn still comes, and a failure counts as one.
    ASSERT_TRUE(eventually([&] { return delay_tests() == 2; }, 12000ms));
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
