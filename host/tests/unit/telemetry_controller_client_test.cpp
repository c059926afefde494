// The controller client against a scripted loopback server: reuse, retry of a connection
// the server has dropped, time limits, whole bodies and cut-off bodies.
#include "telemetry/controller_client.hpp"
#include "telemetry_test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace veyra::telemetry {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::RecordedRequest;
using testing_support::ScriptedHttpServer;
using testing_support::ScriptedResponse;
using Stage = HttpOutcome::Stage;

// The pool belongs to the fixture, so it outlives the clients and servers that a test body keeps
// as locals.
class ControllerClientTest : public testing::Test {
protected:
    // Runs one request on the pool and blocks the test thread until it ends, which keeps the
    // references to the client and the body valid throughout. An exception from the coroutine
    // would be rethrown here by the future.
    HttpOutcome get(ControllerClient& c, PaddedBuffer& body, std::chrono::milliseconds limit = 2000ms) {
        return asio::co_spawn(pool_, c.get("/connections", body, limit), asio::use_future).get();
    }
    asio::thread_pool pool_{2};
};

TEST_F(ControllerClientTest, ReusesOneConnectionAndSendsTheSecret) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, R"({"uploadTotal":1})"}; });
    auto c = ControllerClient::create(pool_.get_executor(), "abc", server.port());
    ASSERT_TRUE(c);
    PaddedBuffer body;
    // One buffer takes all five bodies, so a body appended to the last one instead of replacing it
    // would fail from the second turn on.
    for (int i = 0; i < 5; ++i) {
        auto out = get(*c, body);
        ASSERT_EQ(out.stage, Stage::complete) << out.description;
        EXPECT_EQ(out.status, 200u);
        EXPECT_EQ(body.view(), R"({"uploadTotal":1})");
    }
    // Counted at both ends: five requests must have shared a single connection.
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(c->connections_opened(), 1u);
    for (const auto& r : server.requests()) EXPECT_EQ(r.authorization, "Bearer abc");
}

// Each connection is closed after its answer, so the one the client kept is dead by the next
// request. The client has to open another and still report a complete outcome, hence three
// connections for three requests.
TEST_F(ControllerClientTest, AConnectionTheServerDroppedIsReplacedWithoutAFailure) {
    ScriptedHttpServer server([](const RecordedRequest&) {
        ScriptedResponse r{200, "{}"};
        r.close_after_answer = true;
        return r;
    });
    auto c = ControllerClient::create(pool_.get_executor(), "s", server.port());
    PaddedBuffer body;
    for (int i = 0; i < 3; ++i) {
        auto out = get(*c, body);
        EXPECT_EQ(out.stage, Stage::complete) << i << ": " << out.description;
        std::this_thread::sleep_for(20ms);  // the drop reaches the client before the next request
    }
    EXPECT_EQ(server.connections(), 3u);
}

// The stage tells how far a request got, and the status goes with it: 0 when no answer arrived,
// the server's own status once it did, even if the body then failed.
TEST_F(ControllerClientTest, FailuresByStage) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::chrono::milliseconds limit;
        Stage stage;
        bool timed_out;
        unsigned status;
    };
    // The 600 ms delay outlasts its row's limit of 150 ms. The dropped connection has 2000 ms to
    // spare, so its failure must not be marked as a timeout.
    ScriptedResponse slow{200, "{}"};
    slow.delay = 600ms;
    ScriptedResponse dropped;
    dropped.close_without_answer = true;
    // The cut comes at 5 of 25 bytes, after the status has gone out, so the row expects 200
    // together with a failed body.
    ScriptedResponse cut{200, R"({"uploadTotal":123456789})"};
    cut.cut_body_at = 5;
    const Case cases[] = {
        {"slow_answer", slow, 150ms, Stage::transport_failed, true, 0},
        {"dropped", dropped, 2000ms, Stage::transport_failed, false, 0},
        {"cut_body", cut, 2000ms, Stage::body_failed, false, 200},
        {"error_status_is_still_an_answer", ScriptedResponse{503, "busy"}, 2000ms, Stage::complete, false, 503},
    };
    for (const auto& k : cases) {
        // A new server and client for each row, so that a connection broken by one case is not
        // carried into the next.
        ScriptedHttpServer server([&](const RecordedRequest&) { return k.response; });
        auto c = ControllerClient::create(pool_.get_executor(), "s", server.port());
        PaddedBuffer body;
        auto out = get(*c, body, k.limit);
        EXPECT_EQ(out.stage, k.stage) << k.name << ": " << out.description;
        EXPECT_EQ(out.timed_out, k.timed_out) << k.name << ": " << out.description;
        EXPECT_EQ(out.status, k.status) << k.name;
        // A description is present exactly when the outcome is not complete. The 503 row is
        // complete, so it has none.
        EXPECT_EQ(out.description.empty(), k.stage == Stage::complete) << k.name;
    }
}

TEST_F(ControllerClientTest, ALargeBodyIsReadWhole) {
    std::string big = R"({"connections":[)";
    // The entries come to about 249,000 bytes, so the body buffer has to hold far more than the
    // short answers above need.
    for (int i = 0; i < 20000; ++i) big += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
    big += R"(],"uploadTotal":5})";
    ScriptedHttpServer server([&](const RecordedRequest&) { return ScriptedResponse{200, big}; });
    auto c = ControllerClient::create(pool_.get_executor(), "s", server.port());
    PaddedBuffer body;
    auto out = get(*c, body);
    ASSERT_EQ(out.stage, Stage::complete) << out.description;
    EXPECT_EQ(body.view(), big);
    // Room must remain past the last byte even after the buffer has grown for a long body, because
    // a parser may read beyond the end of its text.
    EXPECT_GE(body.capacity(), body.size() + PaddedBuffer::kPadding);
}

TEST_F(ControllerClientTest, NobodyListening) {
    // The temporary server is destroyed at the end of its statement, which leaves a port that was
    // open a moment ago and has no listener now.
    std::uint16_t port;
    { port = ScriptedHttpServer([](const RecordedRequest&) { return ScriptedResponse{}; }).port(); }
    auto c = ControllerClient::create(pool_.get_executor(), "s", port);
    PaddedBuffer body;
    auto out = get(*c, body);
    EXPECT_EQ(out.stage, Stage::transport_failed);
    EXPECT_NE(out.description.find("connecting"), std::string::npos) << out.description;
}

// The io_context is not run at all: create has to turn its executor down with a null pointer
// before any request is made.
TEST_F(ControllerClientTest, OnlyAThreadPoolCanCarryTheClient) {
    asio::io_context io;
    EXPECT_EQ(ControllerClient::create(io.get_executor(), "s"), nullptr);
}

}  // namespace
}  // namespace veyra::telemetry
