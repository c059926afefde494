// Cores left behind by earlier runs or other copies: which ones connect and force_stop_core
// end, and which they leave alone; and the parent-death guard when the host is killed.
#include "harness.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace veyra::test {
namespace {

// A core that does nothing but stay alive (no controller, so it holds no port).
json::object idle_core() { return core_config({{"no_controller", true}}); }

class StaleCores : public ::testing::Test {
protected:
    TempDir root{"veyra-stale"};
    fs::path data_home = root.path() / "data";
    fs::path app_data = data_home / "com.korrin.vpn.client.desktop";

    // A copy of the stand-in core in `dir`, as another installation would have it.
    fs::path core_copy(const fs::path& dir) {
        fs::create_directories(dir);
        const auto copy = dir / (std::string("sing-box") + kExe);
        fs::copy_file(Install::core_program(), copy, fs::copy_options::overwrite_existing);
        return copy;
    }
};

// force_stop_core ends the cores in the program folder (and in a sibling folder whose name
// merely starts with the program folder's name) and the one core.pid names; a core elsewhere
// it leaves running.
TEST_F(StaleCores, ForceStopEndsProgramFolderAndPidFileCoresOnly) {
#ifdef _WIN32
    // Program directories whose names need quoting on a command line. Windows forbids quotes
    // in names and takes backslashes for separators.
    const char* names[] = {"app", "Veyra Client 'beta'", "a & b %PATH% ^caret"};
#else
    // Program directories with spaces, quotes and backslashes in their names.
    const char* names[] = {"app", "Veyra Client \"beta\"", R"(back\slash dir)"};
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Install install(root.path() / name);
        StrayCore in_program_dir(install.core(), root.path() / "c1.json", idle_core());
        StrayCore in_sibling(core_copy(root.path() / (std::string(name) + "-old")), root.path() / "c2.json", idle_core());
        StrayCore named_by_pid_file(core_copy(root.path() / "elsewhere1"), root.path() / "c3.json", idle_core());
        StrayCore unrelated(core_copy(root.path() / "elsewhere2"), root.path() / "c4.json", idle_core());
        write_file(app_data / "core.pid", std::to_string(named_by_pid_file.pid()));

        Host host(install, data_home);
        auto r = host.call("force_stop_core");
        ASSERT_TRUE(r.ok) << r;
        EXPECT_EQ(r.value, 3);
        EXPECT_TRUE(eventually([&] { return !in_program_dir.alive() && !in_sibling.alive() && !named_by_pid_file.alive(); }));
        EXPECT_TRUE(unrelated.alive());
        EXPECT_FALSE(fs::exists(app_data / "core.pid"));
    }
}

// A core elsewhere that holds the controller port is ended too; one beside it that does not
// is left running.
TEST_F(StaleCores, ForceStopEndsTheControllerPortsOwner) {
#ifdef _WIN32
    GTEST_SKIP() << "wine names process 0 as the owner of every listening port, so the port's core is not found";
#endif
    Install install(root.path() / "app");
    StrayCore port_owner(core_copy(root.path() / "elsewhere1"), root.path() / "c1.json", core_config());
    StrayCore unrelated(core_copy(root.path() / "elsewhere2"), root.path() / "c2.json", idle_core());
    ASSERT_TRUE(eventually([&] { return port_listening(9090); })) << "the port owner never listened";

    Host host(install, data_home);
    auto r = host.call("force_stop_core");
    ASSERT_TRUE(r.ok) << r;
    EXPECT_EQ(r.value, 1);
    EXPECT_TRUE(eventually([&] { return !port_owner.alive(); }));
    EXPECT_TRUE(unrelated.alive());
}

TEST_F(StaleCores, ForceStopCountsItsOwnCoreOnce) {
    Install install(root.path() / "app");
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    auto pid = std::stoi(read_file(app_data / "core.pid"));
    // The core is in the slot, in the program folder, owns the port and is named by
    // core.pid, yet is one process: ended through the slot, then no longer listed.
    EXPECT_EQ(host.call("force_stop_core").value, 1);
    EXPECT_FALSE(process_alive(pid));
    EXPECT_FALSE(fs::exists(app_data / "core.pid"));
    EXPECT_EQ(host.call("get_status").value, "disconnected");
    EXPECT_EQ(json::serialize(host.call("get_stats").value),
              R"({"uploadBps":0,"downloadBps":0,"sessionSeconds":0,"pingMs":0,"tunnelHealthy":false,"tunnelVerified":false,"checkFailure":""})");
}

TEST_F(StaleCores, ForeignListenerDelaysTheStartThenTheCoreRunsAnyway) {
    Install install(root.path() / "app");
    // Something that is not a core holds the controller port: it is never ended.
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io);
    const asio::ip::tcp::endpoint controller(asio::ip::make_address_v4("127.0.0.1"), 9090);
    listener.open(controller.protocol());
#ifndef _WIN32
    // On Windows the same option would let another socket take the port over.
    listener.set_option(asio::socket_base::reuse_address(true));
#endif
    boost::system::error_code ec;
    listener.bind(controller, ec);
    ASSERT_FALSE(ec) << ec.message();
    listener.listen(64);

    Host host(install, data_home);
    auto began = std::chrono::steady_clock::now();
    auto r = host.call("connect", connect_args(core_config()));
    auto took = std::chrono::steady_clock::now() - began;
    listener.close();

    // The stand-in core could not take the port either, and said so: proof it was started.
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.err.starts_with("ядро остановилось: [veyra] порт управления 127.0.0.1:9090 занят посторонним процессом | "
                                  "FATAL[0000] start service: start clash api server: listen tcp 127.0.0.1:9090"))
        << r.err;
    EXPECT_GE(took, 3s);
}

TEST_F(StaleCores, ConnectEndsTheStrayNamedByCorePid) {
    Install install(root.path() / "app");
    StrayCore stray(core_copy(root.path() / "elsewhere"), root.path() / "stray.json", idle_core());
    StrayCore unrelated(core_copy(root.path() / "unrelated"), root.path() / "other.json", idle_core());
    write_file(app_data / "core.pid", std::to_string(stray.pid()));
    Host host(install, data_home);
    auto r = host.call("connect", connect_args(core_config()));
    ASSERT_TRUE(r.ok) << r;
    EXPECT_TRUE(eventually([&] { return !stray.alive(); }));
    EXPECT_TRUE(unrelated.alive());
    auto pid = std::stoi(read_file(app_data / "core.pid"));
    EXPECT_NE(pid, stray.pid());
    EXPECT_TRUE(process_alive(pid));
}

#ifdef __linux__
// Another account's core run from this very program folder (the account nobody, through
// setpriv; the tests run as root): connect is refused with a text that names its user, and
// neither connect nor force_stop_core ends it. The stand-in core opens no TUN, so the
// device's mode does not matter here.
TEST_F(StaleCores, AnotherUsersCoreIsLeftAloneAndRefusesTheConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a core as another account";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root.path(), open);
    Install install(root.path() / "app");
    const auto nobody_dir = root.path() / "nobody";
    fs::create_directories(nobody_dir);
    fs::permissions(nobody_dir, open);
    StrayCore theirs(install.core(), nobody_dir / "c.json", idle_core(),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    // Until setpriv has replaced itself, the process is not yet a core.
    ASSERT_TRUE(eventually([&] { return read_file(fs::path("/proc") / std::to_string(theirs.pid()) / "comm") == "sing-box\n"; }));

    Host host(install, data_home);
    auto r = host.call("connect", connect_args(core_config()));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Подключение отклонено: на этом компьютере уже работает туннель Veyra пользователя «nobody». "
                     "Маршрутами компьютера может управлять только один туннель, поэтому чужой туннель не тронут. "
                     "Подключитесь, когда nobody отключится.");
    EXPECT_FALSE(fs::exists(app_data / "core.pid"));
    auto stopped = host.call("force_stop_core");
    ASSERT_TRUE(stopped.ok) << stopped;
    EXPECT_EQ(stopped.value, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(theirs.alive());

    // One's own core in the same folder is still a stale core.
    StrayCore mine(install.core(), root.path() / "mine.json", idle_core());
    EXPECT_EQ(host.call("force_stop_core").value, 1);
    EXPECT_TRUE(eventually([&] { return !mine.alive(); }));
    EXPECT_TRUE(theirs.alive());
}
#endif

TEST_F(StaleCores, KilledHostTakesItsCoreAlong) {
    Install install(root.path() / "app");
    int core_pid = 0;
    {
        Host host(install, data_home);
        ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
        core_pid = std::stoi(read_file(app_data / "core.pid"));
        ASSERT_TRUE(process_alive(core_pid));
        host.kill_hard();
        ASSERT_TRUE(host.wait_exit(5s));
        EXPECT_TRUE(eventually([&] { return !process_alive(core_pid); }, 1000ms));
    }
    // Nobody removed core.pid; the next start reads it and ends the stray it names.
    EXPECT_EQ(read_file(app_data / "core.pid"), std::to_string(core_pid));
    StrayCore stray(core_copy(root.path() / "elsewhere"), root.path() / "stray.json", idle_core());
    write_file(app_data / "core.pid", std::to_string(stray.pid()));
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    EXPECT_TRUE(eventually([&] { return !stray.alive(); }));
}

TEST_F(StaleCores, EndOfInputStopsTheCore) {
    Install install(root.path() / "app");
    Host host(install, data_home);
    ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
    auto core_pid = std::stoi(read_file(app_data / "core.pid"));
    host.close_input();
    ASSERT_TRUE(host.wait_exit(10s));
    EXPECT_FALSE(process_alive(core_pid));
    EXPECT_FALSE(fs::exists(app_data / "core.pid"));
}

}  // namespace
}  // namespace veyra::test
