// The pollers against a scripted controller on loopback, with short pauses.
#include "telemetry/collector.hpp"
#include "telemetry/pollers.hpp"
#include "telemetry/sampling.hpp"
#include "telemetry_test_server.hpp"
#include "veyra_settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace veyra::telemetry {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::RecordedRequest;
using testing_support::ScriptedHttpServer;
using testing_support::ScriptedResponse;

// Runs the real pollers on a two-thread pool while the test thread scripts the controller's
// answers and waits for effects in the shared state. SetUp claims the run slot for generation 1,
// which is also the default of start. A server local to a test body is destroyed before TearDown,
// so the pollers may meet a closed port for a moment until the slot is cleared.
class Pollers : public testing::Test {
protected:
    void SetUp() override {
        ctx_.state = std::make_shared<SingboxState>();
        ctx_.workers = workers_.get_executor();
        ctx_.blocking = blocking_.get_executor();
        set_running(1);
        sync([](SingboxState& s) -> asio::awaitable<void> {
            {
                // The inner scope releases the stats lock before the run lock is taken, so the two
                // are not held together here.
                auto st = co_await s.stats.lock();
                *st = TrafficFigures{};
            }
            auto run = co_await s.run.lock();
            // Tests whose checks never pass still expect a healthy tunnel; they rely on this
            // starting value staying untouched.
            run->tunnel_healthy = true;
            run->started_at = Clock::now();
        }(*ctx_.state));
    }
    void TearDown() override {
        // Clearing the slot has to come before the join: it is what makes the pollers end, and
        // join waits for all outstanding work. It must also run while the pool still accepts work,
        // because sync spawns there.
        set_running(std::nullopt);
        workers_.join();
    }

    // Bridges a coroutine to the test thread: it runs on the pool, and get() blocks for the result
    // and rethrows an exception thrown inside. Because of that wait, references passed to the
    // coroutine stay valid. Call it from the test thread, since blocking a pool thread takes away
    // one of the two that could finish the work.
    template <class T>
    T sync(asio::awaitable<T> a) {
        return asio::co_spawn(workers_, std::move(a), asio::use_future).get();
    }
    void sync(asio::awaitable<void> a) { asio::co_spawn(workers_, std::move(a), asio::use_future).get(); }

    // Values go in by assignment under the lock, never as a coroutine's temporary argument.
    void set_running(std::optional<std::uint64_t> generation) {
        sync([](SingboxState& s, std::optional<std::uint64_t> g) -> asio::awaitable<void> {
            auto run = co_await s.run.lock();
            // A number replaces whatever held the slot, so pollers of another generation lose
            // their claim; nullopt leaves it empty and ends them all.
            if (g) run->slot = RunningCore{nullptr, *g, 4242};
            else run->slot.reset();
        }(*ctx_.state, generation));
    }
    // Each call takes a new snapshot at the current time. Fields that must belong together have to
    // be read from one saved copy, as two calls can straddle a poll.
    ConnectionStats stats() { return sync(current_stats(*ctx_.state, Clock::now())); }
    std::vector<std::string> journal() { return sync(ctx_.state->recent_errors.get()); }

    // Short pauses; the run is journaled as unverified only when a test asks for it.
    static PollerSettings fast(std::uint16_t port) {
        PollerSettings s;
        s.port = port;
        s.traffic_first_wait = 5ms;
        s.traffic_pause = 40ms;
        s.tunnel.verify_timeout = 600ms;
        s.tunnel.watch_timeout = 500ms;
        s.tunnel.watch_pause = 40ms;
        s.tunnel.retry_pause = 10ms;
        // Far beyond the 10 s bound of one eventually call, so a run that never passes does not
        // disturb the tests that count journal entries.
        s.tunnel.verify_report = 60s;
        s.tunnel.request_margin = 400ms;
        return s;
    }
    void start(std::uint16_t port, std::uint64_t generation = 1) { start(fast(port), generation); }
    void start(const PollerSettings& settings, std::uint64_t generation = 1) {
        // This single spawn brings both the /connections polls and the delay tests. Nobody awaits
        // the detached coroutine; it runs until the slot stops holding its generation, so a
        // generation that differs from the slot's would not keep polling.
        asio::co_spawn(workers_, traffic_poller(ctx_, generation, "s3cret", settings), asio::detached);
    }
    static std::size_t count_prefixed(const std::vector<std::string>& entries, std::string_view prefix) {
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    // Waits (bounded) until the condition holds; the bound only keeps a broken build from hanging.
    template <class F>
    bool eventually(F f, std::chrono::milliseconds bound = 10s) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return f();
    }

    asio::thread_pool workers_{2};
    asio::thread_pool blocking_{1};
    HostContext ctx_;
};

// Tells the two request kinds apart; the handlers treat whatever does not match as a /connections
// poll.
bool is_delay(const RecordedRequest& r) { return r.target.rfind("/proxies/", 0) == 0; }

TEST_F(Pollers, RatesFollowTheCountersOverOneReusedConnection) {
    std::atomic<int> polls{0};
    ScriptedHttpServer server([&](const RecordedRequest& r) -> ScriptedResponse {
        if (is_delay(r)) return {200, R"({"delay":42})"};
        // The counter rises before the answer is sent, so waiting on polls proves only that a
        // request arrived. Effects have to be awaited through stats().
        const int n = polls++;
        // 0/0 first, then a steady 1000 up and 2000 down per poll.
        return {200, R"({"connections":[],"downloadTotal":)" + std::to_string(n * 2000) +
                         R"(,"memory":1,"uploadTotal":)" + std::to_string(n * 1000) + "}"};
    });
    start(server.port());
    ASSERT_TRUE(eventually([&] { return polls >= 1; }));
    // A positive rate needs two samples, because the first has nothing to be compared with and
    // gives 0.
    ASSERT_TRUE(eventually([&] { return stats().upload_bps > 0 && stats().ping_ms == 42; }));
    const auto s = stats();
    // Whatever the real interval, download grew twice as fast as upload.
    EXPECT_NEAR(static_cast<double>(s.download_bps) / static_cast<double>(s.upload_bps), 2.0, 0.01);
    EXPECT_TRUE(s.tunnel_healthy);

    ASSERT_TRUE(eventually([&] { return polls >= 6; }));
    // Kept-alive connections are reused: at most one per poller with a request in flight.
    EXPECT_LE(server.connections(), 2u);
    for (const auto& r : server.requests()) EXPECT_EQ(r.authorization, "Bearer s3cret");
}

TEST_F(Pollers, DelayRequestCarriesTheEncodedCheckUrlAndThePhasesLimit) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, R"({"delay":7})"}; });
    start(server.port());
    ASSERT_TRUE(eventually([&] { return stats().ping_ms == 7; }));
    std::vector<std::string> tests;
    ASSERT_TRUE(eventually([&] {
        // The predicate reruns until two tests are seen; without clearing, earlier targets would
        // be collected again and tests[1] could be a repeat of the first.
        tests.clear();
        for (const auto& r : server.requests())
            if (is_delay(r)) tests.push_back(r.target);
        return tests.size() >= 2;
    }));
    // The first test verifies, with the longer limit; the next ones watch.
    EXPECT_EQ(tests[0], delay_target(settings::kConnectivityCheckUrl, 600ms));
    EXPECT_EQ(tests[1], delay_target(settings::kConnectivityCheckUrl, 500ms));
    // The check URL's own ? = and & must be escaped, or y would be read as a separate parameter of
    // the controller's request. Letters, dots and the underscore stay as they are.
    EXPECT_EQ(delay_target("http://a.example/generate_204?x=1&y", 3000ms),
              "/proxies/vpn-out/delay?url=http%3A%2F%2Fa.example%2Fgenerate_204%3Fx%3D1%26y&timeout=3000");
    EXPECT_EQ(delay_target("http://a.example/generate_204?x=1&y", 2500ms),
              "/proxies/vpn-out/delay?url=http%3A%2F%2Fa.example%2Fgenerate_204%3Fx%3D1%26y&timeout=2500");
}

TEST_F(Pollers, StatusDoesNotMatterForConnectionsButABadBodyIsADecodeFailure) {
    std::atomic<bool> garbage{false};
    ScriptedHttpServer server([&](const RecordedRequest& r) -> ScriptedResponse {
        if (is_delay(r)) return {200, R"({"delay":5})"};
        if (garbage) return {401, "Unauthorized"};
        return {401, R"({"message":"Unauthorized"})"};
    });
    sync([](SingboxState& s) -> asio::awaitable<void> {
        auto st = co_await s.stats.lock();
        // A non-zero seed, set before the pollers start, makes the later 0 proof that a 401 answer
        // was decoded and stored.
        st->upload_bps = 99;
    }(*ctx_.state));
    start(server.port());
    // An object without counters decodes as totals 0: the second sample stores rate 0.
    ASSERT_TRUE(eventually([&] { return stats().upload_bps == 0; }));
    // Valid JSON turns into plain text under the same status, so the body alone causes the
    // failure. The entry appears once five failures have followed one another, and only its prefix
    // is compared because the rest is the decoder's wording.
    garbage = true;
    ASSERT_TRUE(eventually([&] { return !journal().empty(); }));
    const auto j = journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].rfind("[clash-api] /connections decode HTTP=401: ", 0), 0u) << j[0];
}

TEST_F(Pollers, FiveTransportFailuresWriteOneEntryPerRun) {
    std::atomic<int> connection_polls{0};
    ScriptedHttpServer server([&](const RecordedRequest& r) -> ScriptedResponse {
        if (is_delay(r)) return {200, R"({"delay":5})"};
        ++connection_polls;
        ScriptedResponse dropped;
        // Closing without a status line makes this a transport failure instead of a decode
        // failure. The delay tests keep passing, so they add nothing to the journal.
        dropped.close_without_answer = true;
        return dropped;
    });
    start(server.port());
    ASSERT_TRUE(eventually([&] { return connection_polls >= 14; }));
    const auto j = journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].rfind("[clash-api] 5 failures fetching /connections; beast: ", 0), 0u) << j[0];
}

TEST_F(Pollers, UnreachableControllerKeepsTheLastRatesAndJournalsOnce) {
    // A port nobody listens on: bind, learn it, close.
    std::uint16_t port;
    { ScriptedHttpServer gone([](const RecordedRequest&) { return ScriptedResponse{}; }); port = gone.port(); }
    sync([](SingboxState& s) -> asio::awaitable<void> {
        auto st = co_await s.stats.lock();
        // Distinct seeds show that failed polls leave the stored rates alone instead of writing
        // zeros.
        st->upload_bps = 11;
        st->download_bps = 22;
    }(*ctx_.state));
    start(port);
    ASSERT_TRUE(eventually([&] { return journal().size() == 1; }));
    // Spans seven traffic pauses of 40 ms, giving a second entry time to appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(journal().size(), 1u);
    const auto s = stats();
    EXPECT_EQ(s.upload_bps, 11u);
    EXPECT_EQ(s.download_bps, 22u);
    // The delay poller fails as well, but the run never verified: no verdict on the tunnel.
    EXPECT_TRUE(eventually([&] { return stats().check_failure == "ядро не отвечает на запросы проверки"; }));
    EXPECT_TRUE(stats().tunnel_healthy);
    EXPECT_FALSE(stats().tunnel_verified);
    EXPECT_EQ(stats().ping_ms, 0u);
}

TEST_F(Pollers, TwoFailuresInARowAfterAPassLoseTheTunnelAndAPassMakesItHealthyAgain) {
    std::atomic<int> delay_calls{0};
    ScriptedHttpServer server([&](const RecordedRequest& r) -> ScriptedResponse {
        if (!is_delay(r)) return {200, "{}"};
        const int n = delay_calls++;
        // The script in order: a pass; a 504, which fails despite the delay in its body; a zero
        // delay, the second failure in a row, which loses the tunnel; an unreadable body, which
        // fails without a new entry; then passes for good. The "{}" polls keep the download rate
        // at 0, so no traffic holds the verdict off.
        if (n == 0) return {200, R"({"delay":150})"};
        if (n == 1) return {504, R"({"delay":10})"};
        if (n == 2) return {200, R"({"delay":0})"};
        if (n == 3) return {200, "not json"};
        return {200, R"({"delay":120})"};
    });
    start(server.port());
    ASSERT_TRUE(eventually([&] { return delay_calls >= 5; }));
    // Only answers from the fifth on carry 120, so seeing it proves the whole script was
    // processed; the call counter alone rises before the answer is handled.
    ASSERT_TRUE(eventually([&] { return stats().ping_ms == 120; }));
    const auto s = stats();
    EXPECT_TRUE(s.tunnel_healthy);
    EXPECT_TRUE(s.tunnel_verified);
    EXPECT_EQ(s.check_failure, "");
    // The verdict fell at the second failure, a zero delay answered at once; the third did
    // not write again.
    const auto j = journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0], "[veyra] туннель перестал пропускать трафик: сервер отклоняет соединения");
}

TEST_F(Pollers, VerifyingFailuresNeverLoseTheTunnelAndTheJournalHearsOnce) {
    std::atomic<bool> passing{false};
    std::atomic<int> delay_calls{0};
    ScriptedHttpServer server([&](const RecordedRequest& r) -> ScriptedResponse {
        if (!is_delay(r)) return {200, "{}"};
        ++delay_calls;
        return passing ? ScriptedResponse{200, R"({"delay":33})"} : ScriptedResponse{504, R"({"message":"Timeout"})"};
    });
    auto settings = fast(server.port());
    // The report comes after 150 ms here, yet the expected entry still says 10 s: the wording is
    // fixed and does not follow the setting.
    settings.tunnel.verify_report = 150ms;
    start(settings);
    ASSERT_TRUE(eventually([&] { return count_prefixed(journal(), "[veyra] ") == 1; }));
    EXPECT_EQ(journal().back(), "[veyra] трафик не прошёл через туннель за 10 с: сервер не отвечает");
    const int before = delay_calls;
    // Ten more failures would lose a verified tunnel several times over. Without a first pass they
    // change neither the health flag nor the journal.
    ASSERT_TRUE(eventually([&] { return delay_calls >= before + 10; }));
    auto s = stats();
    EXPECT_TRUE(s.tunnel_healthy);
    EXPECT_FALSE(s.tunnel_verified);
    EXPECT_EQ(s.check_failure, "сервер не отвечает");
    EXPECT_EQ(journal().size(), 1u);

    passing = true;
    ASSERT_TRUE(eventually([&] { return stats().tunnel_verified; }));
    s = stats();
    EXPECT_EQ(s.check_failure, "");
    EXPECT_EQ(s.ping_ms, 33u);
    EXPECT_EQ(journal().size(), 1u);
}

TEST_F(Pollers, FailuresDoNotLoseTheTunnelWhileBytesArrive) {
    std::atomic<bool> downloading{true};
    std::atomic<bool> failing{false};
    std::atomic<int> failed_tests{0};
    std::atomic<std::uint64_t> total{0};
    ScriptedHttpServer server([&](const RecordedRequest& r) -> ScriptedResponse {
        if (is_delay(r)) {
            if (!failing) return {200, R"({"delay":20})"};
            ++failed_tests;
            return {504, R"({"message":"Timeout"})"};
        }
        // Growth in each poll keeps the rate positive: 50000 bytes over 40 ms are 1250000 bytes
        // per second.
        if (downloading) total += 50000;
        return {200, R"({"connections":[],"downloadTotal":)" + std::to_string(total.load()) +
                         R"(,"memory":1,"uploadTotal":0})"};
    });
    start(server.port());
    // Both conditions must hold before failures begin: an unverified tunnel cannot be lost anyway,
    // and without a positive rate the second failure would lose it.
    ASSERT_TRUE(eventually([&] { return stats().download_bps > 0 && stats().tunnel_verified; }));
    failing = true;
    ASSERT_TRUE(eventually([&] { return failed_tests >= 10; }));
    EXPECT_TRUE(stats().tunnel_healthy);
    EXPECT_EQ(stats().check_failure, "сервер не отвечает");
    EXPECT_TRUE(journal().empty());

    // The total now stands still, so the next poll yields rate 0 and a following failure may give
    // the verdict. The ping falls from 20 to 0 with it.
    downloading = false;
    ASSERT_TRUE(eventually([&] { return !stats().tunnel_healthy; }));
    EXPECT_EQ(stats().download_bps, 0u);
    EXPECT_EQ(stats().ping_ms, 0u);
    EXPECT_EQ(journal(), std::vector<std::string>{"[veyra] туннель перестал пропускать трафик: сервер не отвечает"});
}

TEST_F(Pollers, StopWhenTheRunSlotChangesGeneration) {
    ScriptedHttpServer server([](const RecordedRequest& r) {
        return is_delay(r) ? ScriptedResponse{200, R"({"delay":5})"} : ScriptedResponse{200, "{}"};
    });
    start(server.port(), 1);
    ASSERT_TRUE(eventually([&] { return server.request_count() >= 4; }));
    set_running(2);  // a newer core start owns the slot now
    std::this_thread::sleep_for(200ms);  // in-flight cycles finish
    // The baseline is taken after the pause so that requests already under way are not counted
    // against the pollers.
    const auto settled = server.request_count();
    std::this_thread::sleep_for(400ms);  // ten traffic pauses and ten delay pauses
    EXPECT_EQ(server.request_count(), settled);
}

}  // namespace
}  // namespace veyra::telemetry
