/*
 * Feeds response bodies to the counters decoder and checks the totals or the delay it reads, or
 * the reason it gives for refusing. A body is first assigned to the decoder's own buffer, and the
 * decode call then works on that buffer. The table tests use a new decoder for each row, while the
 * reuse test keeps one decoder across bodies of very different lengths. Output variables start
 * with values no row expects, so a result left unwritten shows up.
 */
#include "telemetry/counters_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veyra::telemetry {
namespace {

// One entry of the core's /connections list, shaped like the real thing.
std::string connection_entry(int i, const std::string& extra = "") {
    // The metadata holds an uploadTotal of 99 of its own. A decoder that counted nested members
    // would either take it for the total or report a duplicate.
    return R"({"chains":["vpn-out","proxy"],"download":)" + std::to_string(i * 7) + R"(,"id":"c)" +
           std::to_string(i) +
           R"(","metadata":{"destinationIP":"203.0.113.9","destinationPort":"443","dnsMode":"normal","host":"example.org","network":"tcp","processPath":"","sourceIP":"172.19.0.1","sourcePort":"51000","type":"tun","uploadTotal":99},"rule":"final","rulePayload":"","start":"2026-01-01T00:00:00Z","upload":)" +
           std::to_string(i * 3) + extra + "}";
}

// Puts the list before the tail, so the decoder has to step over n entries to reach the top-level
// counters given in the tail.
std::string document(int n, const std::string& tail) {
    std::string s = R"({"connections":[)";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + connection_entry(i);
    return s + "]," + tail + "}";
}

// The numbers are compared only when ok is true, and error_part only when it is false, which is
// why accepted rows leave it empty.
struct TrafficCase {
    const char* name;
    std::string body;
    bool ok;
    std::uint64_t upload;
    std::uint64_t download;
    const char* error_part;
};

// gtest finds this by argument-dependent lookup and prints the name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const TrafficCase& c, std::ostream* os) { *os << c.name; }

class TrafficDecode : public testing::TestWithParam<TrafficCase> {};

TEST_P(TrafficDecode, DecodesOnlyTheTopLevelCounters) {
    const auto& c = GetParam();
    CountersDecoder d;
    d.buffer().assign(c.body);
    // A counter absent from an accepted body must come out as 0, not keep its old value:
    // upload_only expects a download of 0 where 12345 stood.
    TrafficTotals t{12345, 12345};
    std::string error;
    ASSERT_EQ(d.decode_traffic(t, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(t.upload, c.upload);
        EXPECT_EQ(t.download, c.download);
    } else {
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, TrafficDecode,
    testing::Values(
        TrafficCase{"real_shape", document(3, R"("downloadTotal":2000,"memory":4096,"uploadTotal":1000)"), true, 1000,
                    2000, ""},
        TrafficCase{"upload_only", R"({"uploadTotal":5})", true, 5, 0, ""},
        TrafficCase{"empty_object", "{}", true, 0, 0, ""},
        TrafficCase{"whitespace_around", " \n{ \"downloadTotal\" : 7 }\r\n", true, 0, 7, ""},
        TrafficCase{"max_u64", R"({"uploadTotal":18446744073709551615})", true, 18446744073709551615ull, 0, ""},
        TrafficCase{"nested_counters_ignored", R"({"x":{"uploadTotal":9},"uploadTotal":1})", true, 1, 0, ""},
        TrafficCase{"escaped_key_is_the_same_member", R"({"upload\u0054otal":3})", true, 3, 0, ""},
        TrafficCase{"other_member_types_skipped", R"({"a":[1,{"b":null}],"s":"x\"}","downloadTotal":4})", true, 0, 4,
                    ""},
        TrafficCase{"duplicate", R"({"uploadTotal":1,"downloadTotal":2,"uploadTotal":1})", false, 0, 0, "twice"},
        TrafficCase{"duplicate_by_escape", R"({"uploadTotal":1,"upload\u0054otal":1})", false, 0, 0, "twice"},
        TrafficCase{"negative", R"({"uploadTotal":-1})", false, 0, 0, "unsigned"},
        TrafficCase{"fraction", R"({"downloadTotal":1.5})", false, 0, 0, "unsigned"},
        TrafficCase{"exponent", R"({"downloadTotal":1e3})", false, 0, 0, "unsigned"},
        TrafficCase{"text", R"({"uploadTotal":"10"})", false, 0, 0, "unsigned"},
        TrafficCase{"null", R"({"uploadTotal":null})", false, 0, 0, "unsigned"},
        TrafficCase{"beyond_u64", R"({"uploadTotal":18446744073709551616})", false, 0, 0, "unsigned"},
        TrafficCase{"html", "<html>Unauthorized</html>", false, 0, 0, "JSON"},
        TrafficCase{"plain_text", "Unauthorized", false, 0, 0, "JSON"},
        TrafficCase{"empty_body", "", false, 0, 0, "empty"},
        TrafficCase{"array", "[1,2]", false, 0, 0, "not a JSON object"},
        TrafficCase{"json_null", "null", false, 0, 0, "not a JSON object"},
        TrafficCase{"truncated", R"({"connections":[{"id":"a"},)", false, 0, 0, "JSON"},
        TrafficCase{"trailing_garbage", R"({"uploadTotal":1} x)", false, 0, 0, "JSON"},
        TrafficCase{"two_documents", R"({"uploadTotal":1}{"uploadTotal":2})", false, 0, 0, "not JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer and the parser are reused from poll to poll; a short body after a long one
// must not see any of the long one's bytes.
TEST(TrafficDecodeReuse, ShortBodyAfterLongBodyReadsOnlyItsOwnBytes) {
    // One decoder for the whole test, since its buffer and what the parser retains between calls
    // are what is being checked.
    CountersDecoder d;
    TrafficTotals t;
    std::string error;
    d.buffer().assign(document(2000, R"("downloadTotal":2,"memory":1,"uploadTotal":1)"));
    ASSERT_TRUE(d.decode_traffic(t, error)) << error;
    EXPECT_EQ(t.upload, 1u);

    d.buffer().assign(R"({"uploadTotal":5})");
    ASSERT_TRUE(d.decode_traffic(t, error)) << error;
    EXPECT_EQ(t.upload, 5u);
    // The long body set download to 2, so a 0 here shows that a missing counter is cleared on each
    // decode.
    EXPECT_EQ(t.download, 0u);

    d.buffer().assign(R"({"uploadTotal":5,)");  // the long body's tail still sits in memory
    EXPECT_FALSE(d.decode_traffic(t, error));

    // Twice the entries of the first body, so the buffer has to grow again after the short ones,
    // and the refusal just before must not affect this decode.
    d.buffer().assign(document(4000, R"("downloadTotal":8,"uploadTotal":9)"));
    ASSERT_TRUE(d.decode_traffic(t, error)) << error;
    EXPECT_EQ(t.upload, 9u);
    EXPECT_EQ(t.download, 8u);
}

// A body without a delay member is accepted and reads as 0, the same as an explicit zero, so a
// caller cannot tell the two apart by the result.
struct DelayCase {
    const char* name;
    const char* body;
    bool ok;
    std::uint64_t delay;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class DelayDecode : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayDecode, ReadsTheDelayMember) {
    const auto& c = GetParam();
    CountersDecoder d;
    d.buffer().assign(c.body);
    // The starting 777 shows that a missing member is written as 0 and not just left alone.
    std::uint64_t delay = 777;
    std::string error;
    ASSERT_EQ(d.decode_delay(delay, error), c.ok) << error;
    if (c.ok) EXPECT_EQ(delay, c.delay);
}

// The lambda turns each row's name into the test's name, so names must be unique in the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, DelayDecode,
                         testing::Values(DelayCase{"value", R"({"delay":120})", true, 120},
                                         DelayCase{"zero", R"({"delay":0})", true, 0},
                                         DelayCase{"missing", R"({"message":"timeout"})", true, 0},
                                         DelayCase{"negative", R"({"delay":-5})", false, 0},
                                         DelayCase{"not_json", "Gateway Timeout", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veyra::telemetry
