/*
 * Checks the binary rule-set format in both directions: ranges to payload to zlib-compressed file,
 * and back. Two hand-checkable files fix the exact bytes, random sets check that decoding undoes
 * encoding, and a long table of faulty files checks that the decoder refuses them with a fitting
 * message. The faulty payloads are put together from small byte pieces and packed by in_file, so
 * that the fault lies in the payload and not in the framing around it. A last group damages valid
 * data at random and accepts two outcomes, a DecodeError or a canonical set.
 */
#include "srs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace g = veyra::geoip;
using g::test::concat;
using g::test::hex;
using g::test::range;
using g::test::ranges;

namespace {

// 10.0.0.0/8 and 2001:db8::/32, version 2, one stored deflate block: every byte checkable by hand.
const auto kWorkedStored = hex(
    "53 52 53 02"
    "78 01"
    "01 3a 00 c5 ff"
    "01 00 06 01 00 00 00 00 00 00 00 02 04 0a 00 00 00 04 0a ff ff ff"
    "10 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 00"
    "10 20 01 0d b8 ff ff ff ff ff ff ff ff ff ff ff ff"
    "ff 00"
    "0e c4 12 03");

// The same payload as another deflate implementation compressed it at level 9.
const auto kWorkedLevel9 = hex(
    "53 52 53 02 78 da 63 64 60 63 64 80 00 26 16 2e 20 c9 c2 f5 ff ff 7f 01 05 46 de 1d 0c 48 00 2c"
    "f0 1f 19 30 00 00 0e c4 12 03");

// What both files above decode to. The list is already canonical, so it can be compared directly
// with decoder output.
const auto kWorkedRanges = ranges({{"10.0.0.0", "10.255.255.255"},
                                   {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"}});

TEST(Encode, ReproducesTheWorkedExampleByteForByte) {
    // Given split, shuffled and overlapping, to show the encoder merges before writing.
    const auto input = ranges({{"2001:db8:8000::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
                               {"10.128.0.0", "10.255.255.255"},
                               {"2001:db8::", "2001:db8:8fff:ffff:ffff:ffff:ffff:ffff"},
                               {"10.0.0.0", "10.128.0.0"}});
    EXPECT_EQ(g::encode(input, {.version = 2, .level = 0}), kWorkedStored);
}

TEST(Decode, ReadsBothWorkedExampleFiles) {
    // The second file cannot be compared with encoder output byte for byte, since compressors may
    // differ, but its contents must read the same.
    for (const auto* file : {&kWorkedStored, &kWorkedLevel9}) {
        const auto set = g::decode(*file);
        EXPECT_EQ(set.version, 2);
        EXPECT_EQ(set.ranges, kWorkedRanges) << g::test::describe(set.ranges);
    }
}

TEST(Encode, WritesABestCompressionZlibStreamByDefault) {
    const auto file = g::encode(kWorkedRanges);
    // Guards the iterator begin() + 6 on the next line.
    ASSERT_GE(file.size(), 6u);
    // The four bytes of magic and version are followed by 78 da, the zlib header that signals best
    // compression.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 6), hex("53 52 53 02 78 da"));
}

// Returns ranges that are unsorted and may overlap, so a caller needs canonical_ranges before
// comparing. About half are IPv4, a quarter IPv6 and a quarter single IPv4-mapped addresses. The
// result depends on the state of rng, which is advanced for later callers.
std::vector<g::IpRange> random_ranges(std::mt19937_64& rng, std::size_t n) {
    std::vector<g::IpRange> out;
    for (std::size_t i = 0; i < n; ++i) {
        const int kind = static_cast<int>(rng() % 4);
        if (kind < 2) {
            // Clustered IPv4 so that overlaps and touching neighbours occur.
            const g::u128 a = (0x4d580000u + rng() % 200000) & 0xffffffffu;
            // Up to 300 addresses long, starting within 200000 addresses of 77.88.0.0.
            out.push_back({g::Family::v4, a, a + rng() % 300});
        } else if (kind == 2) {
            // Starts on a /64 boundary under 2a02:6b8::/32, numbered 0 to 99999.
            const g::u128 a = (g::u128{0x2a0206b8} << 96) + (g::u128{rng() % 100000} << 64);
            // Ends in the same /64 or up to two further on, at either its first or its last
            // address. Ending on the last one lets a range touch a neighbour that starts at the
            // next /64.
            out.push_back({g::Family::v6, a, a + (g::u128{rng() % 3} << 64) + (rng() % 2 ? ~std::uint64_t{0} : 0)});
        } else {
            const g::u128 a = (g::u128{0xffff} << 32) + rng() % 0xffffffffu;  // IPv4-mapped
            out.push_back({g::Family::v6, a, a});
        }
    }
    return out;
}

TEST(Encode, RoundTripsThroughTheDecoderForEveryVersionAndLevel) {
    std::mt19937_64 rng(8);
    // Sizes chosen so that the stored form needs several deflate blocks (> 64 KiB payload).
    for (std::size_t n : {0, 1, 2, 37, 6000}) {
        const auto input = random_ranges(rng, n);
        // encode gets the raw input below and must arrive at this same form by itself.
        const auto expected = g::canonical_ranges(input);
        for (const std::uint8_t version : std::vector<std::uint8_t>{1, 2, 3, 4}) {
            for (int level : {0, 1, 9}) {
                SCOPED_TRACE("n=" + std::to_string(n) + " version=" + std::to_string(version) +
                             " level=" + std::to_string(level));
                // A size of 0 goes through here too, so an empty set must survive the round trip.
                const auto set = g::decode(g::encode(input, {.version = version, .level = level}));
                EXPECT_EQ(set.version, version);
                EXPECT_EQ(set.ranges, expected);
            }
        }
    }
}

TEST(Encode, RefusesBadOptionsAndNonCanonicalPayloads) {
    for (const std::uint8_t version : std::vector<std::uint8_t>{0, 5, 255})
        EXPECT_THROW(g::encode(kWorkedRanges, {.version = version}), std::invalid_argument) << int(version);
    // These lie just outside the zlib levels 0 to 9.
    for (int level : {-1, 10}) EXPECT_THROW(g::encode(kWorkedRanges, {.level = level}), std::invalid_argument) << level;
    // Each list breaks one rule of canonical form: order, merging of touching ranges, IPv4 before
    // IPv6, and no IPv4-mapped addresses. encode would repair such input, while encode_payload has
    // to refuse it.
    const std::vector<std::vector<g::IpRange>> not_canonical = {
        ranges({{"10.1.0.0", "10.1.0.255"}, {"10.0.0.0", "10.0.0.255"}}),
        ranges({{"10.0.0.0", "10.0.0.255"}, {"10.0.1.0", "10.0.1.255"}}),
        ranges({{"2001:db8::", "2001:db8::1"}, {"10.0.0.0", "10.0.0.255"}}),
        ranges({{"::ffff:10.0.0.0", "::ffff:10.0.0.255"}}),
    };
    for (const auto& list : not_canonical)
        EXPECT_THROW(g::encode_payload(list), std::invalid_argument) << g::test::describe(list);
}

// Payload pieces for hand-made faults.
const auto kHead = hex("01 00 06 01");
// The head above holds rule count 1, rule type 0, item type 6 and IP set version 1. This tail
// holds the end-of-rule marker ff and the invert flag 00.
const auto kTail = hex("ff 00");
// Writes the range count as eight bytes, most significant first, so count(2) is seven zero bytes
// and then 02.
std::vector<std::uint8_t> count(std::uint64_t n) {
    std::vector<std::uint8_t> out;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return out;
}
// A range is two addresses, each led by its length in bytes, so an IPv4 range takes 10 bytes and
// an IPv6 one 34. k10_0 and k10_1 touch and would have to be merged; k10_0 and k10_2 leave a gap
// and may stand side by side.
const auto k10_0 = hex("04 0a 00 00 00  04 0a 00 00 ff");  // 10.0.0.0-10.0.0.255
const auto k10_1 = hex("04 0a 00 01 00  04 0a 00 01 ff");  // 10.0.1.0-10.0.1.255
const auto k10_2 = hex("04 0a 00 02 00  04 0a 00 02 ff");  // 10.0.2.0-10.0.2.255
const auto kV6 = hex("10 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 00"
                     "10 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 ff");

// Packing gives a valid header and checksum, so the decoder gets as far as the payload.
std::vector<std::uint8_t> in_file(const std::vector<std::uint8_t>& payload) { return g::pack(payload); }

// Works on its own copy, so the shared constants stay intact. at() throws if the position lies
// outside the data.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// Drops bytes from the end of a copy; drop must not exceed the size, because the subtraction is
// unsigned.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

TEST(Decode, RefusesMalformedFilesWithAMessage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* message;
    };
    // Cutting 30 of the 73 stored bytes leaves 32 of the 58 payload bytes, so the cut falls inside
    // the data. A count of 3 needs at least 30 bytes of ranges where 22 are left. The range
    // spanning the mapped block runs from ::1 to ::1:0:0:0, and since neither end is mapped
    // itself, checking the ends alone would miss it. Ten varint bytes carry 70 bits, and the last
    // may add only one bit to a 64-bit number, so 7f there overflows.
    const std::vector<Case> cases = {
        // File framing.
        {"empty file", {}, "does not start with \"SRS\""},
        {"bad magic", with(kWorkedStored, 2, 'T'), "does not start with \"SRS\""},
        {"gzip instead of SRS", hex("1f 8b 08 00"), "does not start with \"SRS\""},
        {"magic only", hex("53 52 53"), "no version byte"},
        {"version 0", with(kWorkedStored, 3, 0), "unsupported rule-set version 0"},
        {"version 5", with(kWorkedStored, 3, 5), "unsupported rule-set version 5"},
        // The zlib stream.
        {"no zlib data", hex("53 52 53 02"), "truncated zlib stream"},
        {"checksum missing", cut(kWorkedStored, 4), "truncated zlib stream"},
        {"stream cut inside the data", cut(kWorkedStored, 30), "truncated zlib stream"},
        {"compressed stream cut", cut(kWorkedLevel9, 9), "truncated zlib stream"},
        {"wrong checksum", with(kWorkedStored, kWorkedStored.size() - 1, 0x04), "incorrect data check"},
        {"trailing bytes", concat({kWorkedStored, hex("00")}), "1 bytes after the end of the zlib stream"},
        {"raw deflate without zlib header",
         concat({hex("53 52 53 02"), std::vector<std::uint8_t>(kWorkedStored.begin() + 6, kWorkedStored.end())}),
         "broken zlib stream"},
        {"preset dictionary", hex("53 52 53 02 78 20 00 00 00 01 03 00"), "preset dictionary"},
        // The payload.
        {"unsorted ranges", in_file(concat({kHead, count(2), k10_1, k10_0, kTail})), "unsorted"},
        {"IPv6 before IPv4", in_file(concat({kHead, count(2), kV6, k10_0, kTail})), "unsorted"},
        {"overlapping ranges",
         in_file(concat({kHead, count(2), k10_0, hex("04 0a 00 00 80  04 0a 00 01 ff"), kTail})), "overlaps"},
        {"touching ranges left unmerged", in_file(concat({kHead, count(2), k10_0, k10_1, kTail})),
         "without being merged"},
        {"address length 5", in_file(concat({kHead, count(1), hex("05 0a 00 00 00 00  04 0a 00 00 ff"), kTail})),
         "length 5 (expected 4 or 16)"},
        {"address length 0", in_file(concat({kHead, count(1), hex("00 00 00 00 00 00 00 00 00 00 00"), kTail})),
         "length 0"},
        {"range mixing families",
         in_file(concat({kHead, count(1), hex("04 0a 00 00 00  10 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 00"), kTail})),
         "mixes IPv4 and IPv6"},
        {"reversed range", in_file(concat({kHead, count(1), hex("04 0a 00 00 ff  04 0a 00 00 00"), kTail})),
         "ends before it starts"},
        {"IPv4-mapped IPv6",
         in_file(concat({kHead, count(1),
                         hex("10 00 00 00 00 00 00 00 00 00 00 ff ff 0a 00 00 00"
                             "10 00 00 00 00 00 00 00 00 00 00 ff ff 0a 00 00 ff"),
                         kTail})),
         "IPv4-mapped"},
        // Our encoder splits such a range into IPv6, IPv4, IPv6: the set read back would differ.
        {"IPv6 range spanning the IPv4-mapped block",
         in_file(concat({kHead, count(1),
                         hex("10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"
                             "10 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00"),
                         kTail})),
         "IPv4-mapped"},
        {"range count beyond the data", in_file(concat({kHead, count(3), k10_0, k10_2, kTail})), "exceeds the data left"},
        {"range count near 2^64", in_file(concat({kHead, count(~std::uint64_t{0}), k10_0, kTail})), "exceeds the data left"},
        {"IP set version 2", in_file(concat({hex("01 00 06 02"), count(1), k10_0, kTail})), "IP set version 2"},
        {"payload ends after the item type", in_file(hex("01 00 06")), "truncated IP set version"},
        {"payload ends inside the count", in_file(hex("01 00 06 01 00 00")), "truncated range count"},
        {"no end-of-rule marker", in_file(concat({kHead, count(1), k10_0})), "truncated rule item type"},
        {"no invert flag", in_file(concat({kHead, count(1), k10_0, hex("ff")})), "truncated invert flag"},
        {"two rules", in_file(concat({hex("02 00 06 01"), count(1), k10_0, kTail, kTail})), "rule count 2"},
        {"no rules", in_file(hex("00")), "rule count 0"},
        {"logical rule", in_file(hex("01 01 00 01 00 06 01")), "logical rules are not supported"},
        {"unknown rule type", in_file(hex("01 07")), "unknown rule type 7"},
        {"domain item", in_file(hex("01 00 02 00 ff 00")), "rule item type 2 is not supported"},
        {"second ip_cidr item", in_file(concat({kHead, count(1), k10_0, hex("06 01"), count(1), k10_2, kTail})),
         "second ip_cidr item"},
        {"rule without items", in_file(hex("01 00 ff 00")), "no ip_cidr item"},
        {"inverted rule", in_file(concat({kHead, count(1), k10_0, hex("ff 01")})), "inverted"},
        {"bytes after the last rule", in_file(concat({kHead, count(1), k10_0, kTail, hex("00")})),
         "1 bytes after the last rule"},
        {"rule count varint overflows", in_file(hex("ff ff ff ff ff ff ff ff ff 7f")), "overflows 64 bits"},
        {"empty payload", in_file({}), "truncated rule count"},
    };
    for (const auto& c : cases) {
        try {
            const auto set = g::decode(c.file);
            ADD_FAILURE() << c.name << ": accepted, " << set.ranges.size() << " ranges";
        } catch (const g::DecodeError& e) {
            // Matches a fragment, so the wording around it can change without breaking the case.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": message was \"" << e.what() << "\", expected it to mention \"" << c.message << '"';
        }
    }
}

TEST(Decode, PointsAtTheOffendingPayloadOffset) {
    try {
        // k10_1 comes first, so the fault is found at the second range, after one valid range has
        // been read.
        g::decode(in_file(concat({kHead, count(2), k10_1, k10_0, kTail})));
        FAIL() << "accepted unsorted ranges";
    } catch (const g::DecodeError& e) {
        // The second range starts at byte 4 + 8 + 10.
        EXPECT_NE(std::string(e.what()).find("offset 22"), std::string::npos) << e.what();
        // Ranges are numbered from 0 in the message, which makes the second one range 1.
        EXPECT_NE(std::string(e.what()).find("range 1 (10.0.0.0-10.0.0.255)"), std::string::npos) << e.what();
    }
}

// Damaged files and payloads must end in a DecodeError (or decode to a canonical set when the
// damage happens to leave a valid file) — never another exception, a crash or a hang.
TEST(Decode, DamagedInputEndsInDecodeErrorOrAValidSet) {
    std::mt19937_64 rng(1215);
    // Unpacking a freshly encoded file yields a payload that is valid before damage. It holds at
    // most 40 ranges from the generator, fewer where some merge.
    const auto valid_payload = g::unpack(g::encode(random_ranges(rng, 40))).payload;
    // Takes its bytes by value, so the valid originals can be reused for each round, and draws
    // from the shared rng, so each call makes different edits.
    auto damage = [&](std::vector<std::uint8_t> bytes) {
        const int edits = 1 + static_cast<int>(rng() % 4);
        // Stops once a truncation has emptied the data, since the modulo by the size below would
        // divide by zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = rng() % bytes.size();
            // One edit overwrites a byte, cuts the data off at the position, or inserts a byte
            // before it. An overwrite can draw the value already there, so a damaged file may
            // still be valid.
            switch (rng() % 3) {
            case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: bytes.resize(at); break;
            default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            }
        }
        return bytes;
    };
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        // Damage either the file as stored or the payload before packing, so that the payload
        // reader sees the faults too and not just the zlib checksum.
        const auto file = i % 2 ? damage(kWorkedLevel9) : g::pack(damage(valid_payload), {.level = 0});
        try {
            const auto set = g::decode(file);
            // Canonicalising an accepted set again must change nothing, which proves it was sorted
            // and merged already.
            EXPECT_EQ(g::canonical_ranges(set.ranges), set.ranges);
        } catch (const g::DecodeError&) {
            ++refused;
        } catch (const std::exception& e) {
            // Handlers are tried in order, so this one gets only what is not a DecodeError.
            ADD_FAILURE() << "case " << i << " threw something other than DecodeError: " << e.what();
        }
    }
    // More than half of the 3000 rounds must be refused; otherwise the loop could pass with damage
    // that hardly ever reaches the decoder's checks.
    EXPECT_GT(refused, 1500);
}

TEST(Decode, AcceptsAnEmptySet) {
    // An ip_cidr item with count 0 is valid, unlike a rule without such an item, which the table
    // above expects to be refused.
    EXPECT_TRUE(g::decode(in_file(concat({kHead, count(0), kTail}))).ranges.empty());
}

}  // namespace
