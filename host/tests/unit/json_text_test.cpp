/*
 * Checks that read_json turns a text into exactly one JSON value without changing its numbers, and
 * that it reports anything else through the error code with a null value. Numbers are compared
 * with what std::from_chars reads from the same text, then serialized and read again. The last
 * test sends one such number through parse_request and a StoreRegistry, and reads it back with a
 * second registry on the same folder.
 */
#include "util/json_text.hpp"

#include "runtime/dispatch.hpp"
#include "shell/kv_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "scratch_dir.hpp"

#include <charconv>
#include <filesystem>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using veyra::read_json;

// Doubles written as a browser writes them (the shortest text that reads back exactly).
std::vector<std::string> page_numbers() {
    std::vector<std::string> out{"0.30000000000000004", "21024.228416727026", "0.11935319286735585",
                                 "113174.08141314563", "2.1844674407370954e+28", "1.7976931348623157e+308",
                                 "5e-324", "-0.1", "1e21", "123456789012345680000"};
    // The fixed seed gives one build the same numbers on each run, so a failure can be repeated.
    std::mt19937_64 gen(20261216);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 2000; ++i) {
        // Three sizes in turn: below a million, below one, and below 1e-9, where the shortest text
        // normally has an exponent.
        double d = unit(gen) * (i % 3 == 0 ? 1e6 : i % 3 == 1 ? 1.0 : 1e-9);
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        // to_chars writes no terminating zero, so the end of the text has to come from r.ptr.
        out.emplace_back(buf, r.ptr);
    }
    return out;
}

// The yardstick for the tests: from_chars gives the double nearest to the text, independently of
// the JSON parser.
double exact(const std::string& text) {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

TEST(JsonText, EveryNumberIsReadExactlyAndSurvivesWritingBack) {
    int changed = 0;
    for (const auto& text : page_numbers()) {
        std::error_code ec;
        auto v = read_json("[" + text + "]", 8, ec);
        ASSERT_FALSE(ec) << text;
        const double got = v.as_array().at(0).to_number<double>();
        if (got != exact(text)) {
            // Only the first three differences are printed, so a general loss of precision doesn't
            // flood the log; the count after the loop still covers them all.
            if (++changed <= 3) ADD_FAILURE() << text << " read as " << json::serialize(v);
            continue;
        }
        auto again = read_json(json::serialize(v), 8, ec);
        EXPECT_EQ(again, v) << text << " changed across writing back";
    }
    EXPECT_EQ(changed, 0);
}

TEST(JsonText, KeepsIntegersAsIntegers) {
    std::error_code ec;
    // The values sit on the edges of the integer kinds: the largest and smallest signed 64-bit
    // numbers, then the largest unsigned one. One more than that fits neither kind and becomes the
    // double 2^64.
    auto v = read_json(R"([9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,-0])",
                       8, ec);
    ASSERT_FALSE(ec);
    const auto& a = v.as_array();
    EXPECT_TRUE(a[0].is_int64());
    EXPECT_TRUE(a[1].is_int64());
    EXPECT_TRUE(a[2].is_uint64());
    EXPECT_TRUE(a[3].is_double());
    EXPECT_EQ(a[3].as_double(), 18446744073709551616.0);
}

TEST(JsonText, RefusesWhatIsNotOneDocument) {
    struct Case {
        std::string text;
        const char* why;
    };
    // The nesting row is 20 arrays deep against the limit of 16 passed below. The number rows
    // exceed about 1.8e308, and must be refused rather than become infinity.
    const std::vector<Case> cases{
        {"", "empty"},
        {"{", "cut short"},
        {"{} {}", "two documents"},
        {"[1] x", "trailing bytes"},
        {"[1,]", "trailing comma"},
        {"// c\n{}", "comment"},
        {"\"\xff\"", "not UTF-8"},
        {std::string(20, '[') + std::string(20, ']'), "deeper than allowed"},
        {"[1e400]", "past the largest double"},
        {R"({"a":214467440e3705})", "past the largest double, written long"},
        {"[-1.8e308]", "past the largest double, negative"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        auto v = read_json(c.text, 16, ec);
        EXPECT_TRUE(ec) << c.why;
        EXPECT_TRUE(v.is_null()) << c.why;
    }
    std::error_code ec;
    // Blanks before the document and a line break after it are allowed, unlike the second document
    // or stray bytes refused above.
    EXPECT_EQ(read_json(" {\"a\": [1, 2.5, \"x\", true, null]}\n", 16, ec), json::parse(R"({"a":[1,2.5,"x",true,null]})"));
    EXPECT_FALSE(ec);
    // Below the smallest double a number is zero, as a browser reads it, and is written back as one.
    auto tiny = read_json("[1e-400,-1e-400]", 4, ec);
    ASSERT_FALSE(ec);
    // The sign of a negative zero survives too.
    EXPECT_EQ(json::serialize(tiny), "[0E0,-0E0]");
}

// The whole road of a number the page saves: a bridge frame, the store, its file, a new
// start that reads the file, and the value answered to the page.
TEST(JsonText, ANumberThePageSavesComesBackUnchangedAfterARestart) {
    veyra::test::ScratchDir scratch("veyra-json-");
    const fs::path dir = scratch.path();
    // Each call builds a separate registry over the same folder, which stands in for a new start
    // of the program.
    auto registry = [&] {
        return veyra::shell::StoreRegistry([dir]() -> std::variant<fs::path, std::string> { return dir; });
    };
    const std::string text = "21024.228416727026";
    auto frame = veyra::parse_request(R"({"cmd":"store.set","args":{"value":)" + text + "}}");
    ASSERT_TRUE(std::holds_alternative<veyra::Request>(frame));
    // A reference into frame, so frame has to stay alive until the value has been stored.
    const auto& value = std::get<veyra::Request>(frame).args.at("value");
    EXPECT_EQ(value.as_double(), exact(text));
    {
        // The block destroys the first registry before the second is built, so the value can reach
        // the second only through the folder.
        auto reg = registry();
        reg.load("korrin.store.json", {}, true);
        reg.set("korrin.store.json", "x", value);
    }
    auto reg = registry();
    reg.load("korrin.store.json", {}, false);
    auto back = reg.get("korrin.store.json", "x");
    ASSERT_TRUE(back);
    EXPECT_EQ(json::serialize(*back), json::serialize(json::value(exact(text))));
    EXPECT_EQ(back->as_double(), exact(text));
}

}  // namespace
