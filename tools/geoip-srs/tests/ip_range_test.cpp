/*
 * Checks the address and range arithmetic: text to number and back, reduction of a list to
 * canonical form, splitting a range into prefixes, and lookup in a set. Addresses are 128-bit
 * numbers paired with a family, so equal numbers of different families must stay distinct
 * throughout. Canonical form means sorted, merged, IPv4 before IPv6, and IPv4-mapped IPv6 turned
 * into IPv4; the lookup test builds its set through that step first. Most tests are tables of
 * cases, and one checks the prefix split against its defining properties on random ranges.
 */
#include "ip_range.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace g = veyra::geoip;
using g::test::range;
using g::test::ranges;

namespace {

TEST(ParseAddress, AcceptsBothFamiliesAndFormatsThemBack) {
    struct Case {
        const char* text;
        g::Family family;
        g::u128 value;
        const char* formatted;
    };
    // Puts 2001:db8 in the top 32 bits and 1 in the lowest bit, giving 2001:db8::1.
    const g::u128 v6_doc = (g::u128{0x20010db8} << 96) | 1;
    const Case cases[] = {
        {"0.0.0.0", g::Family::v4, 0, "0.0.0.0"},
        {"255.255.255.255", g::Family::v4, 0xffffffffu, "255.255.255.255"},
        {"77.88.8.8", g::Family::v4, 0x4d580808u, "77.88.8.8"},
        {"::", g::Family::v6, 0, "::"},
        {"2001:0DB8::1", g::Family::v6, v6_doc, "2001:db8::1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", g::Family::v6, ~g::u128{0}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        // Stays IPv6 here; turning it into IPv4 is the job of canonical_ranges.
        {"::ffff:1.2.3.4", g::Family::v6, (g::u128{0xffff} << 32) | 0x01020304u, "::ffff:1.2.3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = g::parse_address(c.text);
        // Must be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->family, c.family);
        EXPECT_TRUE(a->value == c.value);
        EXPECT_EQ(g::format_address(a->family, a->value), c.formatted);
    }
}

TEST(ParseAddress, RefusesWhatIsNotOneAddress) {
    // Spaces, a newline, a prefix length and a zone suffix are refused and not stripped, so
    // callers have to pass the bare address. The octet 01 is refused as well, a form some parsers
    // read as octal.
    for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4/8",
                             "01.2.3.4", "2001:db8::/32", "fe80::1%eth0", "gggg::", "example.com",
                             "1:2:3:4:5:6:7:8:9", "1.2.3.4\n"}) {
        EXPECT_FALSE(g::parse_address(text).has_value()) << '"' << text << '"';
    }
}

TEST(CanonicalRanges, SortsMergesAndKeepsFamiliesApart) {
    struct Case {
        const char* name;
        std::vector<g::IpRange> input;
        std::vector<g::IpRange> expected;
    };
    const Case cases[] = {
        {"unsorted, with a gap",
         ranges({{"10.2.0.0", "10.2.255.255"}, {"10.0.0.0", "10.0.255.255"}}),
         ranges({{"10.0.0.0", "10.0.255.255"}, {"10.2.0.0", "10.2.255.255"}})},
        {"touching",
         ranges({{"10.0.0.0", "10.0.255.255"}, {"10.1.0.0", "10.1.255.255"}}),
         ranges({{"10.0.0.0", "10.1.255.255"}})},
        {"one address apart stays apart",
         ranges({{"1.0.0.0", "1.0.0.9"}, {"1.0.0.11", "1.0.0.20"}}),
         ranges({{"1.0.0.0", "1.0.0.9"}, {"1.0.0.11", "1.0.0.20"}})},
        {"overlapping",
         ranges({{"1.0.0.20", "1.0.0.80"}, {"1.0.0.0", "1.0.0.50"}}),
         ranges({{"1.0.0.0", "1.0.0.80"}})},
        {"contained range does not shorten its container",
         ranges({{"1.0.0.0", "1.0.0.255"}, {"1.0.0.5", "1.0.0.6"}, {"1.0.1.0", "1.0.1.3"}}),
         ranges({{"1.0.0.0", "1.0.1.3"}})},
        {"duplicates", ranges({{"1.0.0.0", "1.0.0.255"}, {"1.0.0.0", "1.0.0.255"}}), ranges({{"1.0.0.0", "1.0.0.255"}})},
        {"starting at zero", ranges({{"0.0.0.0", "0.0.0.5"}, {"0.0.0.0", "0.0.0.1"}}), ranges({{"0.0.0.0", "0.0.0.5"}})},
        {"up to the last address",
         ranges({{"255.255.255.255", "255.255.255.255"}, {"255.255.255.0", "255.255.255.255"}}),
         ranges({{"255.255.255.0", "255.255.255.255"}})},
        {"IPv6 up to the last address",
         ranges({{"ffff::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, {"fffe::", "fffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}}),
         ranges({{"fffe::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}})},
        {"IPv4 before IPv6 whatever the input order",
         ranges({{"2001:db8::", "2001:db8::ff"}, {"10.0.0.0", "10.0.0.255"}}),
         ranges({{"10.0.0.0", "10.0.0.255"}, {"2001:db8::", "2001:db8::ff"}})},
        {"numerically touching but of different families",
         ranges({{"255.255.255.0", "255.255.255.255"}, {"::1:0:0", "::1:0:ff"}}),
         ranges({{"255.255.255.0", "255.255.255.255"}, {"::1:0:0", "::1:0:ff"}})},
        {"IPv4-mapped becomes IPv4 and merges with its neighbour",
         ranges({{"::ffff:10.0.0.0", "::ffff:10.0.0.255"}, {"10.0.1.0", "10.0.1.255"}}),
         ranges({{"10.0.0.0", "10.0.1.255"}})},
        {"range straddling the mapped block is split",
         ranges({{"::fffe:ffff:fff0", "::ffff:0.0.0.255"}}),
         ranges({{"0.0.0.0", "0.0.0.255"}, {"::fffe:ffff:fff0", "::fffe:ffff:ffff"}})},
        {"range covering the whole mapped block keeps both IPv6 sides",
         ranges({{"::fffe:0:0", "::1:0:0:0"}}),
         ranges({{"0.0.0.0", "255.255.255.255"}, {"::fffe:0:0", "::fffe:ffff:ffff"}, {"::1:0:0:0", "::1:0:0:0"}})},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        // The message calls canonical_ranges again, but streamed text is evaluated only when the
        // check fails.
        EXPECT_EQ(g::canonical_ranges(c.input), c.expected)
            << c.name << ": got " << g::test::describe(g::canonical_ranges(c.input));
    }
}

TEST(CanonicalRanges, RefusesReversedOrOversizedRanges) {
    // The second entry ends at 2^32, one past the last IPv4 address. It is built from raw numbers
    // because no IPv4 text can express that value.
    const g::IpRange bad[] = {
        range("10.0.0.1", "10.0.0.0"),
        {g::Family::v4, 0, g::u128{1} << 32},
        {g::Family::v6, 5, 4},
    };
    for (const auto& r : bad) EXPECT_THROW(g::canonical_ranges({r}), std::invalid_argument);
}

TEST(ToPrefixes, SplitsRangesIntoTheFewestBlocks) {
    struct Case {
        g::IpRange range;
        std::vector<const char*> prefixes;
    };
    const Case cases[] = {
        {range("10.0.0.0", "10.255.255.255"), {"10.0.0.0/8"}},
        {range("10.0.0.0", "10.2.255.255"), {"10.0.0.0/15", "10.2.0.0/16"}},
        {range("1.0.0.1", "1.0.0.6"), {"1.0.0.1/32", "1.0.0.2/31", "1.0.0.4/31", "1.0.0.6/32"}},
        {range("0.0.0.0", "255.255.255.255"), {"0.0.0.0/0"}},
        {range("255.255.255.255", "255.255.255.255"), {"255.255.255.255/32"}},
        {range("77.88.6.0", "77.88.25.31"),
         {"77.88.6.0/23", "77.88.8.0/21", "77.88.16.0/21", "77.88.24.0/24", "77.88.25.0/27"}},
        {range("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), {"::/0"}},
        {range("2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"), {"2001:db8::/32"}},
        {range("::1", "::2"), {"::1/128", "::2/128"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& p : g::to_prefixes(c.range)) got.push_back(g::format_prefix(p));
        EXPECT_EQ(got, std::vector<std::string>(c.prefixes.begin(), c.prefixes.end())) << g::format_range(c.range);
    }
    // Everything from the middle of the space up to one address short of its end: one block per size.
    EXPECT_EQ(g::to_prefixes(range("8000::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe")).size(), 127u);
}

// Every split must tile the range exactly with aligned blocks, and no two neighbours may be
// halves of one larger aligned block (that would not be the fewest).
TEST(ToPrefixes, TilesRandomRangesExactly) {
    // The fixed seed gives the same ranges on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 400; ++i) {
        const bool v6 = i % 2;
        const int bits = v6 ? 128 : 32;
        auto draw = [&] {
            g::u128 v = (g::u128{rng()} << 64) | rng();
            return v6 ? v : (v & 0xffffffffu);
        };
        // The range holds 1 to 5000 addresses. The IPv4 sum is made in 128 bits, so passing 2^32 -
        // 1 shows up and is clamped below. An IPv6 sum that wraps past the top comes out smaller
        // than a, and the range then becomes the single address a.
        g::u128 a = draw(), b = a + (rng() % 5000);
        if (!v6 && b > 0xffffffffu) b = 0xffffffffu;
        if (b < a) b = a;
        const g::IpRange r{v6 ? g::Family::v6 : g::Family::v4, a, b};
        const auto ps = g::to_prefixes(r);
        ASSERT_FALSE(ps.empty());
        g::u128 next = r.first;
        for (std::size_t k = 0; k < ps.size(); ++k) {
            const auto& p = ps[k];
            const int host = bits - p.length;
            // Shifting a 128-bit value by 128 is undefined, so the whole-space block gets its mask
            // directly. A host part of 0 gives 0, a block of one address.
            const g::u128 size_minus_1 = host == 128 ? ~g::u128{0} : (g::u128{1} << host) - 1;
            ASSERT_TRUE(p.address == next) << g::format_range(r);
            ASSERT_TRUE((p.address & size_minus_1) == 0) << g::format_prefix(p) << " is not aligned";
            if (k > 0 && ps[k - 1].length == p.length && host < bits) {
                const g::u128 pair_mask = (g::u128{1} << (host + 1)) - 1;
                EXPECT_FALSE((ps[k - 1].address & pair_mask) == 0)
                    << g::format_prefix(ps[k - 1]) << " and " << g::format_prefix(p) << " should be one block";
            }
            // Holds the last address of this block, and moves one further only when another block
            // follows. After the loop it is therefore the last address covered, and a split that
            // ends at the top of the space does not wrap to 0.
            next = p.address + size_minus_1;
            if (k + 1 < ps.size()) ++next;
        }
        EXPECT_TRUE(next == r.last) << g::format_range(r);
    }
}

TEST(Contains, FindsAddressesAtRangeEdgesAndRespectsFamily) {
    // The gap at 10.0.1.x lets the cases probe between two ranges as well as before the first and
    // after the last.
    const auto set = g::canonical_ranges(ranges({{"10.0.0.0", "10.0.0.255"},
                                                 {"10.0.2.0", "10.0.2.255"},
                                                 {"2001:db8::", "2001:db8::ff"}}));
    struct Case {
        const char* address;
        bool in;
    };
    const Case cases[] = {
        {"9.255.255.255", false}, {"10.0.0.0", true},    {"10.0.0.255", true},     {"10.0.1.0", false},
        {"10.0.2.128", true},     {"10.0.3.0", false},   {"255.255.255.255", false}, {"0.0.0.0", false},
        {"2001:db8::80", true},   {"2001:db8::100", false}, {"::", false},
        // Same number as 10.0.0.1, but an IPv6 address: must not hit the IPv4 range.
        {"::a00:1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(g::contains(set, g::test::addr(c.address)), c.in) << c.address;
    // An empty set contains nothing and must be handled without reading a first element.
    EXPECT_FALSE(g::contains({}, g::test::addr("10.0.0.1")));
}

}  // namespace
