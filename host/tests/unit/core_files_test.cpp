/*
 * Tables for the helpers around the core's config, secret and pid text. A config either gets the
 * rule-set path written into its placeholders or, when there is no such file, loses what refers to
 * it. Results are compared as exact text, so escaping and member order are part of what is
 * checked. The tests pass strings and numbers and create no files themselves.
 */
#include "core/core_files.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace veyra {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

TEST(RuleSetPath, BecomesAJsonStringBody) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/opt/veyra/resources/geoip-ru.srs", "/opt/veyra/resources/geoip-ru.srs"},
        {R"(C:\Program Files\Veyra\resources\geoip-ru.srs)", R"(C:\\Program Files\\Veyra\\resources\\geoip-ru.srs)"},
        {R"(\\?\C:\Veyra\geoip-ru.srs)", R"(C:\\Veyra\\geoip-ru.srs)"},
        {R"(\\?\UNC\server\share\geoip-ru.srs)", R"(\\\\server\\share\\geoip-ru.srs)"},
        {R"(/tmp/back\slash dir/"q"/geoip-ru.srs)", R"(/tmp/back\\slash dir/\"q\"/geoip-ru.srs)"},
        {"/tmp/tab\there/new\nline", R"(/tmp/tab\u0009here/new\u000aline)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rule_set_path_literal(c.in), c.out) << c.in;
}

// Parsing undoes the escaping, so the doubled backslashes come back as single ones and the value
// equals the path given.
TEST(RuleSetPath, EveryPlaceholderIsFilledAndParsesBackToThePath) {
    std::string config = R"({"a":"__GEOIP_RU_PATH__","b":["__GEOIP_RU_PATH__"]})";
    auto filled = fill_rule_set_path(config, std::string(R"(D:\x y\geoip-ru.srs)"));
    EXPECT_EQ(filled, R"({"a":"D:\\x y\\geoip-ru.srs","b":["D:\\x y\\geoip-ru.srs"]})");
    EXPECT_EQ(json::parse(filled).at("a"), R"(D:\x y\geoip-ru.srs)");
}

// With no path, a rule whose rule_set array names geoip-ru goes as a whole, even when it names
// another set too, while a rule with the plain string "geoip-ru" stays. The set's definition and
// the inbound's route_exclude_address_set go as well. An inbound that is not an object is kept,
// and the secret's placeholder is left alone.
TEST(RuleSetPath, MissingFileDropsEveryReferenceAndSortsMembers) {
    const std::string config = R"({"route":{"rules":[{"action":"sniff"},{"rule_set":["geoip-ru"],"outbound":"direct"},)"
                               R"({"rule_set":["other","geoip-ru"],"outbound":"x"},{"rule_set":"geoip-ru","outbound":"kept"}],)"
                               R"("rule_set":[{"tag":"geoip-ru","path":"__GEOIP_RU_PATH__"}],"final":"vpn-out"},)"
                               R"("inbounds":[{"type":"tun","route_exclude_address_set":["geoip-ru"],"mtu":1500},"odd"],)"
                               R"("experimental":{"clash_api":{"secret":"__CLASH_API_SECRET__","external_controller":"127.0.0.1:9090"}}})";
    EXPECT_EQ(fill_rule_set_path(config, std::nullopt),
              R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"__CLASH_API_SECRET__"}},)"
              R"("inbounds":[{"mtu":1500,"type":"tun"},"odd"],)"
              R"("route":{"final":"vpn-out","rules":[{"action":"sniff"},{"outbound":"kept","rule_set":"geoip-ru"}]}})");
}

// Text that does not parse comes back unchanged, and members of an unexpected type are kept. In
// the last row the keys sort by their first bytes: Z is 0x5A, a 0x61, z 0x7A and é starts with
// 0xC3.
TEST(RuleSetPath, MissingFileLeavesOddDocumentsReadable) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"{not json", "{not json"},                          // kept byte for byte
        {"", ""},
        {R"([3,{"b":1,"a":2}])", R"([3,{"a":2,"b":1}])"},     // not an object: only sorted
        {R"({"route":"text","inbounds":{"x":1}})", R"({"inbounds":{"x":1},"route":"text"})"},
        {R"({"é":1,"z":2,"Z":3,"a":4})", R"({"Z":3,"a":4,"z":2,"é":1})"},  // byte order of UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(fill_rule_set_path(c.in, std::nullopt), c.out) << c.in;
}

// Matches are taken from the left and do not overlap: in "aaa" the first two letters become "b"
// and the third stays, giving "ba".
TEST(ReplaceAll, Table) {
    struct Case {
        std::string text, what, with, out;
    };
    const Case cases[] = {
        {"aXbXc", "X", "__", "a__b__c"},
        {"__S____S__", "__S__", "1", "11"},
        {"none", "__S__", "1", "none"},
        {"aaa", "aa", "b", "ba"},
    };
    // Taken by value because replace_all changes the text in place and the table is const.
    for (auto c : cases) {
        replace_all(c.text, c.what, c.with);
        EXPECT_EQ(c.text, c.out);
    }
}

TEST(ControllerSecret, SixtyFourLowercaseHexDigitsEachTime) {
    auto a = make_controller_secret(), b = make_controller_secret();
    for (auto& s : {a, b}) {
        EXPECT_EQ(s.size(), 64u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
    }
    EXPECT_NE(a, b);
}

// The first number gives the upper 16 hex digits, and the second XOR the third gives the lower 16;
// these 32 digits are then written twice. In the second case 0x10 ^ 0x01 = 0x11, so each half ends
// in 11.
TEST(ControllerSecret, FallbackIsClockXorAddressRepeated) {
    EXPECT_EQ(fallback_controller_secret(0, 0, 0), std::string(64, '0'));
    EXPECT_EQ(fallback_controller_secret(0, 0x10, 0x01),
              "00000000000000000000000000000011" "00000000000000000000000000000011");
    EXPECT_EQ(fallback_controller_secret(0xABCDEF, 0xFFFFFFFFFFFFFFFF, 0xF),
              "0000000000abcdeffffffffffffffff0" "0000000000abcdeffffffffffffffff0");
}

// 4294967295 is the largest 32-bit value and passes; one more is refused, not wrapped. Space is
// dropped at the ends only, so "12 34" fails. The last literal is split in two so that the digits
// are not read as part of the \xff escape.
TEST(PidText, ParsesTrimmedUnsigned32BitDecimal) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {"1234", 1234u},
        {" 77\r\n", 77u},
        {"\t4294967295\n", 4294967295u},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-5", std::nullopt},
        {"12 34", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {std::string("\xff" "12"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pid_text(c.text), c.pid) << c.text;
}

}  // namespace
}  // namespace veyra
