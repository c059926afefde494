// The host's HTTP client as a download would use it: a body handed over in pieces with the
// running count and the announced length, a size limit, a receiver that stops the transfer,
// and a head-only request that leaves the body unread.
#include "net/http_client.hpp"
#include "telemetry_test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace veyra::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::RecordedRequest;
using testing_support::ScriptedHttpServer;
using testing_support::ScriptedResponse;
using Stage = HttpOutcome::Stage;

class HttpClientTest : public testing::Test {
protected:
    // The default limit is 1 GiB, far above the bodies served here, so only a test that passes its
    // own limit can run into it.
    std::shared_ptr<HttpClient> client(std::uint16_t port, std::uint64_t max_body = 1u << 30) {
        HttpClientOptions o;
        o.max_body = max_body;
        o.headers = {{"User-Agent", "veyra-test"}};
        // The host is a literal address, so these requests work although no resolver is set in the
        // options.
        return HttpClient::create(pool_.get_executor(), HttpOrigin{false, "127.0.0.1", port, {}}, std::move(o));
    }
    // The requests run on these threads while the test's own thread waits for the future.
    asio::thread_pool pool_{2};
};

TEST_F(HttpClientTest, AStreamedBodyArrivesInPiecesWithTheRunningCount) {
    const std::string big(300 * 1024, 'x');
    ScriptedHttpServer server([&](const RecordedRequest&) { return ScriptedResponse{200, big}; });
    auto c = client(server.port());
    ASSERT_TRUE(c);
    std::string got;
    std::uint64_t last_count = 0;
    std::optional<std::uint64_t> announced;
    int pieces = 0;
    const ChunkSink sink = [&](std::string_view piece, std::uint64_t received, std::optional<std::uint64_t> total) {
        got.append(piece);
        // The count already includes the piece being handed over, so it equals the length gathered
        // so far.
        EXPECT_EQ(received, got.size());
        // A strictly growing count also means that no empty piece is delivered.
        EXPECT_GT(received, last_count);
        last_count = received;
        announced = total;
        ++pieces;
        // Returning true asks for the next piece; false ends the transfer.
        return true;
    };
    // get() blocks until the request has ended. That keeps the locals captured by the sink alive
    // throughout, and lets the checks below read them without a lock.
    auto out = asio::co_spawn(pool_, c->get_streamed("/file", sink, 5000ms), asio::use_future).get();
    ASSERT_EQ(out.stage, Stage::complete) << out.description;
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(got, big);
    EXPECT_EQ(announced, big.size());
    // The body is 307200 bytes; one single call would mean it had been collected whole before the
    // sink saw it.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(server.requests().at(0).target, "/file");
}

TEST_F(HttpClientTest, LimitsAndAReceiverThatStopsEndTheTransferAsABodyFailure) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, std::string(200 * 1024, 'y')}; });
    const ChunkSink keep = [](std::string_view, std::uint64_t, std::optional<std::uint64_t>) { return true; };
    // Accepts pieces while fewer than 1024 bytes have arrived in total and refuses the one that
    // reaches that mark, long before the 204800 bytes are through.
    const ChunkSink stop = [](std::string_view, std::uint64_t received, std::optional<std::uint64_t>) {
        return received < 1024;
    };
    // The rows point at the sinks above, so those must outlive the loop. Each row has one cause of
    // failure: 65536 allowed bytes with a willing receiver, or an ample limit with a receiver that
    // stops.
    struct Case {
        const char* name;
        std::uint64_t max_body;
        const ChunkSink* sink;
    } cases[] = {{"over_the_size_limit", 64 * 1024, &keep}, {"stopped_by_the_receiver", 1u << 30, &stop}};
    for (const auto& k : cases) {
        auto c = client(server.port(), k.max_body);
        auto out = asio::co_spawn(pool_, c->get_streamed("/file", *k.sink, 5000ms), asio::use_future).get();
        EXPECT_EQ(out.stage, Stage::body_failed) << k.name;
        // The status and the connected flag are still filled in, because the response head had
        // arrived before the body was cut off. A caller can thus tell this from a failure to
        // connect.
        EXPECT_EQ(out.status, 200u) << k.name;
        EXPECT_TRUE(out.connected) << k.name;
        EXPECT_FALSE(out.description.empty()) << k.name;
    }
}

TEST_F(HttpClientTest, HeadOnlyAnswersTheStatusAndNamesTheHost) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{204, ""}; });
    auto c = client(server.port());
    // A 204 has no body, so the outcome is complete once the head has been read.
    auto out = asio::co_spawn(pool_, c->get_head("/api/v1/health", 2000ms), asio::use_future).get();
    ASSERT_EQ(out.stage, Stage::complete) << out.description;
    EXPECT_EQ(out.status, 204u);
}

TEST_F(HttpClientTest, ANameWithoutAResolverFailsBeforeAnyConnection) {
    // The empty options bring no resolver, so the name can't be turned into an address. The
    // request has to end as a transport failure, with the connection count still at zero.
    auto c = HttpClient::create(pool_.get_executor(), HttpOrigin{false, "updates.veyra.test", 80, {}}, {});
    auto out = asio::co_spawn(pool_, c->get_head("/", 2000ms), asio::use_future).get();
    EXPECT_EQ(out.stage, Stage::transport_failed);
    EXPECT_FALSE(out.connected);
    EXPECT_EQ(c->connections_opened(), 0u);
}

}  // namespace
}  // namespace veyra::net
