// When the host has the core put up or lift the block on traffic outside the tunnel: asked by the
// front end, rebuilt by a connect, lifted when the host closes and at the start after a killed
// host, kept by the lockdown. The stand-in core writes down each block run it is asked for.
#include "harness.hpp"

#include <string>
#include <vector>

namespace veyra::test {
namespace {

// Gives each test its own install, data directory and block log under one temporary root. The
// hosts are made in the tests, because several tests need to end one and start another on the same
// data.
class Block : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it.
    TempDir root{"veyra-block"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
    fs::path log = root.path() / "block.log";
    fs::path config_file() { return data_home / "com.korrin.vpn.client.desktop" / "singbox-config.json"; }

    std::vector<std::pair<std::string, std::string>> env() { return {{"VEYRA_FAKE_CORE_BLOCK_LOG", log.string()}}; }
    // The block runs asked for since the last look, one a line.
    std::string taken() {
        // Removing the log after reading makes each check cover only the runs since the previous
        // one; with no run since, the result is empty.
        auto text = read_file(log);
        fs::remove(log);
        return text;
    }
    json::object wish(bool hold, bool lockdown) { return {{"hold", hold}, {"lockdown", lockdown}}; }
};

TEST_F(Block, HeldFromTheFrontEndsWishRebuiltByAConnectAndLiftedWhenTheHostCloses) {
    const std::string up = "up -c " + config_file().string() + "\n";
    {
        Host host(install, data_home, env());
        auto r = host.call("set_block", wish(true, false));
        ASSERT_TRUE(r.ok) << r;
        EXPECT_EQ(r.value, true);
        EXPECT_EQ(taken(), "up\n") << "no configuration written yet: the block lets nothing but loopback through";

        ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
        EXPECT_EQ(taken(), up) << "a connect rebuilds the block from the configuration it wrote";
        ASSERT_TRUE(host.call("disconnect").ok);
        EXPECT_EQ(taken(), "") << "a stop of the core alone keeps the block: a switch or a reconnection goes on";

        r = host.call("set_block", wish(false, false));
        ASSERT_TRUE(r.ok) << r;
        EXPECT_EQ(r.value, false);
        EXPECT_EQ(taken(), "down\n");
        ASSERT_TRUE(host.call("connect", connect_args(core_config())).ok);
        EXPECT_EQ(taken(), "") << "without a block up, a connect puts none up";
        ASSERT_TRUE(host.call("disconnect").ok);

        // The configuration written by the earlier connect outlives the disconnect, so this block
        // is built from it, unlike the bare "up" at the start of the test.
        ASSERT_TRUE(host.call("set_block", wish(true, false)).ok);
        EXPECT_EQ(taken(), up);
    }
    // Read after the scope has ended, since it is the host's closing that lifts the block.
    EXPECT_EQ(taken(), "down\n") << "closing the client is turning the tunnel off";
}

TEST_F(Block, AKilledHostsBlockIsLiftedAtTheNextStartUnlessTheLockdownIsOn) {
    struct Case {
        const char* name;
        bool lockdown;
        const char* at_next_start;
    };
    for (const Case c : {Case{"lockdown off", false, "down\n"}, Case{"lockdown on", true, ""}}) {
        SCOPED_TRACE(c.name);
        {
            Host host(install, data_home, env());
            ASSERT_TRUE(host.call("set_block", wish(true, c.lockdown)).ok);
            // A hard kill gives the host no chance to lift its block, so what follows depends on
            // the next start alone.
            host.kill_hard();
            ASSERT_TRUE(host.wait_exit(5s));
        }
        // Drops the "up" of the killed host, and anything the previous case's host added while
        // closing, so that only the next start is measured.
        taken();
        Host next(install, data_home, env());
        // Waiting for an answer before reading the log requires the lift to be done by the time
        // the first command is answered.
        EXPECT_EQ(next.call("get_status").value, "disconnected");
        EXPECT_EQ(taken(), c.at_next_start);
        // With the lockdown on, this also shows that the new host can still lift a block that its
        // predecessor put up.
        ASSERT_TRUE(next.call("set_block", wish(false, false)).ok);
        EXPECT_EQ(taken(), "down\n");
    }
}

TEST_F(Block, ARefusedBlockIsAFailureTheJournalExplains) {
    auto refusing = env();
    refusing.emplace_back("VEYRA_FAKE_CORE_BLOCK_REFUSE", "1");
    Host host(install, data_home, refusing);
    struct Case {
        bool hold;
        const char* journal;
    };
    // The two messages differ, so the second case cannot pass on the entry left by the first. The
    // lift is asked for after a refused block, and must still reach the core and fail.
    for (const Case c : {Case{true, "не удалось заблокировать трафик мимо туннеля"},
                         Case{false, "не удалось снять блокировку трафика"}}) {
        auto r = host.call("set_block", wish(c.hold, false));
        EXPECT_FALSE(r.ok) << "hold=" << c.hold << ": a block the core refused read as done: " << r;
        EXPECT_NE(json::serialize(host.call("get_recent_errors").value).find(c.journal), std::string::npos)
            << "hold=" << c.hold;
    }
}

TEST_F(Block, TheLockdownKeepsTheBlockWithoutATunnelAndThroughAClose) {
    {
        Host host(install, data_home, env());
        // `hold` is false here, so the lockdown alone is what puts the block up.
        ASSERT_TRUE(host.call("set_block", wish(false, true)).ok);
        EXPECT_EQ(taken(), "up\n");
    }
    EXPECT_EQ(taken(), "") << "with the lockdown on, the block outlives the client";
    Host next(install, data_home, env());
    EXPECT_EQ(next.call("get_status").value, "disconnected");
    // The next start neither lifts the block nor asks for it again.
    EXPECT_EQ(taken(), "");
}

}  // namespace
}  // namespace veyra::test
