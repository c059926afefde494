/*
 * Converts between range lists and the compressed rule-set file, in both directions. Writing goes
 * from canonical ranges through encode_payload, which lays out the bytes, to pack, which adds the
 * header and compresses. Reading goes the other way: unpack checks the header and inflates, then
 * parse_payload walks the bytes with a Reader and leaves the range list to read_ip_set, which
 * checks each range against its predecessor. Malformed input ends in a DecodeError, while unusable
 * arguments on the writing side give std::invalid_argument.
 */
#include "srs.hpp"

#include <zlib.h>

#include <string>

namespace veyra::geoip {
namespace {

constexpr std::uint8_t kMagic[] = {'S', 'R', 'S'};
constexpr std::uint8_t kRuleDefault = 0x00;
constexpr std::uint8_t kRuleLogical = 0x01;
constexpr std::uint8_t kItemIpCidr = 0x06;
constexpr std::uint8_t kItemEnd = 0xFF;
constexpr std::uint8_t kIpSetVersion = 0x01;

// A payload larger than this is refused rather than inflated: the full Russian list inflates to ~210 KB.
constexpr std::size_t kMaxPayload = 64u << 20;

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte: 300
// becomes 0xAC 0x02.
void put_uvarint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v) | 0x80);
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_address(std::vector<std::uint8_t>& out, Family family, u128 value) {
    const int len = static_cast<int>(family);
    put_uvarint(out, static_cast<std::uint64_t>(len));
    for (int i = len - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A cursor over bytes it does not own; the caller must keep them alive. The reads check what is
// left before touching the data and throw on a shortfall, so pos_ never passes the end and
// remaining() cannot underflow.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

    // Reports the current position, which after a successful read is the byte following the value.
    // Where the start of a value is more useful, callers save the offset first and use fail_at.
    [[noreturn]] void fail(const std::string& what) const { fail_at(pos_, what); }
    [[noreturn]] static void fail_at(std::size_t offset, const std::string& what) {
        throw DecodeError("payload offset " + std::to_string(offset) + ": " + what);
    }

    std::uint8_t u8(const char* field) {
        if (remaining() < 1) fail(std::string("truncated ") + field);
        return data_[pos_++];
    }

    std::uint64_t u64be(const char* field) {
        if (remaining() < 8) fail(std::string("truncated ") + field);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
        return v;
    }

    // Unsigned LEB128 of at most 10 bytes, the last of which may carry only one value bit.
    std::uint64_t uvarint(const char* field) {
        std::uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t b = u8(field);
            // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone. Refusing
            // anything above 1 also refuses a continuation bit there.
            if (i == 9 && b > 1) fail(std::string(field) + " overflows 64 bits");
            v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
            if ((b & 0x80) == 0) return v;
        }
        fail(std::string(field) + " overflows 64 bits");
    }

    Address address(const char* field) {
        const std::size_t at = pos_;
        const std::uint64_t len = uvarint(field);
        if (len != 4 && len != 16) {
            // Moves back so that the error names the offset of the length and not the byte after
            // it.
            pos_ = at;
            fail(std::string(field) + " has length " + std::to_string(len) + " (expected 4 or 16)");
        }
        if (remaining() < len) fail(std::string("truncated ") + field);
        u128 v = 0;
        for (std::uint64_t i = 0; i < len; ++i) v = (v << 8) | data_[pos_++];
        // The cast is valid because the length was checked to be 4 or 16, the two values of
        // Family.
        return {static_cast<Family>(len), v};
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

std::string range_label(std::uint64_t index) { return "range " + std::to_string(index); }

// Refuses what would make the core's binary search miss addresses, and what our encoder
// would have merged.
void check_order(std::size_t at, std::uint64_t index, const IpRange& prev, const IpRange& cur) {
    auto fail = [&](const std::string& what) {
        Reader::fail_at(at, range_label(index) + " (" + format_range(cur) + ") " + what);
    };
    if (prev.family == Family::v6 && cur.family == Family::v4) fail("is IPv4 after IPv6 ranges: unsorted");
    if (prev.family != cur.family) return;
    if (cur.first < prev.first) fail("starts before the range preceding it: unsorted");
    if (cur.first <= prev.last) fail("overlaps " + format_range(prev));
    if (cur.first - 1 == prev.last) fail("touches " + format_range(prev) + " without being merged");
}

std::vector<IpRange> read_ip_set(Reader& in) {
    const std::uint8_t set_version = in.u8("IP set version");
    if (set_version != kIpSetVersion) in.fail("IP set version " + std::to_string(set_version) + " (expected 1)");
    const std::uint64_t count = in.u64be("range count");
    // The smallest range takes 10 bytes; a count beyond that is a lie, not a reason to allocate.
    if (count > in.remaining() / 10) in.fail("range count " + std::to_string(count) + " exceeds the data left");
    std::vector<IpRange> ranges;
    ranges.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // Saved before either address is read, so errors about the range as a whole point to its
        // first byte.
        const std::size_t at = in.offset();
        const Address first = in.address("range start");
        const Address last = in.address("range end");
        const IpRange r{first.family, first.value, last.value};
        // Must come before the other checks, because r takes its family from the start address
        // alone and means nothing when the two differ.
        if (first.family != last.family) Reader::fail_at(at, range_label(i) + " mixes IPv4 and IPv6");
        if (r.first > r.last) Reader::fail_at(at, range_label(i) + " (" + format_range(r) + ") ends before it starts");
        if (reaches_ipv4_mapped(r))
            Reader::fail_at(at, range_label(i) + " (" + format_range(r) +
                                    ") holds IPv4-mapped IPv6 addresses; IPv4 must be written as 4 bytes");
        // Comparing with the direct predecessor is enough, since the ranges already accepted are
        // in order and apart from each other.
        if (!ranges.empty()) check_order(at, i, ranges.back(), r);
        ranges.push_back(r);
    }
    return ranges;
}

}  // namespace

std::vector<std::uint8_t> encode_payload(const std::vector<IpRange>& ranges) {
    // Canonicalises a copy and compares, so a list that is unsorted, unmerged or holds mapped
    // addresses is refused. An empty list passes and is written with a count of 0.
    if (canonical_ranges(ranges) != ranges) throw std::invalid_argument("ranges are not canonical");
    std::vector<std::uint8_t> out;
    // 14 bytes are fixed: four single bytes before the count, eight for the count, and two at the
    // end. 34 is the size of an IPv6 range, two addresses of 17 bytes, so the buffer never has to
    // grow.
    out.reserve(14 + 34 * ranges.size());
    put_uvarint(out, 1);
    out.push_back(kRuleDefault);
    out.push_back(kItemIpCidr);
    out.push_back(kIpSetVersion);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(ranges.size() >> (8 * i)));
    for (const IpRange& r : ranges) {
        put_address(out, r.family, r.first);
        put_address(out, r.family, r.last);
    }
    out.push_back(kItemEnd);
    out.push_back(0x00);  // not inverted
    return out;
}

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> payload, const EncodeOptions& options) {
    if (options.version < 1 || options.version > kNewestVersion)
        throw std::invalid_argument("rule-set version " + std::to_string(options.version) + " is not 1..4");
    if (options.level < 0 || options.level > 9)
        throw std::invalid_argument("zlib level " + std::to_string(options.level) + " is not 0..9");
    // compressBound gives the worst-case size, so compress2 has room for any payload. size goes in
    // as the capacity and comes back as the length written, which the final resize uses to drop
    // the unused tail.
    uLongf size = compressBound(static_cast<uLong>(payload.size()));
    std::vector<std::uint8_t> out(4 + size);
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    out[3] = options.version;
    const int rc = compress2(out.data() + 4, &size, payload.data(), static_cast<uLong>(payload.size()), options.level);
    if (rc != Z_OK) throw std::runtime_error("zlib compress failed: " + std::to_string(rc));
    out.resize(4 + size);
    return out;
}

// Accepts ranges in any order, overlapping or not, because the canonicalising here satisfies the
// check in encode_payload.
std::vector<std::uint8_t> encode(std::vector<IpRange> ranges, const EncodeOptions& options) {
    return pack(encode_payload(canonical_ranges(std::move(ranges))), options);
}

Unpacked unpack(std::span<const std::uint8_t> file) {
    if (file.size() < 3 || !std::equal(std::begin(kMagic), std::end(kMagic), file.begin()))
        throw DecodeError("not a rule-set file: it does not start with \"SRS\"");
    if (file.size() < 4) throw DecodeError("truncated: no version byte");
    const std::uint8_t version = file[3];
    if (version < 1 || version > kNewestVersion)
        throw DecodeError("unsupported rule-set version " + std::to_string(version) + " (expected 1..4)");

    const auto body = file.subspan(4);
    // Besides bounding the work, this keeps the size small enough for zlib's avail_in, which is
    // narrower than size_t on 64-bit platforms.
    if (body.size() > kMaxPayload) throw DecodeError("file larger than " + std::to_string(kMaxPayload) + " bytes");
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib inflateInit failed");
    zs.next_in = const_cast<Bytef*>(body.data());
    zs.avail_in = static_cast<uInt>(body.size());
    std::vector<std::uint8_t> payload;
    std::uint8_t chunk[16384];
    int rc = Z_OK;
    // Each pass offers a fresh chunk of output space, so Z_BUF_ERROR can only mean that the input
    // ran out before the stream ended. Any result other than Z_OK leaves the loop and is sorted
    // out by the switch below.
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        payload.insert(payload.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        // The limit is tested after each chunk, so a small file that inflates enormously is
        // stopped at most 16384 bytes past it. Z_MEM_ERROR serves as the marker that the switch
        // turns into the size message.
        if (payload.size() > kMaxPayload) rc = Z_MEM_ERROR;
    }
    // The message and the count of unread bytes are taken out before inflateEnd closes the stream.
    const std::string zmsg = zs.msg ? zs.msg : "";
    const uInt left = zs.avail_in;
    inflateEnd(&zs);
    switch (rc) {
    case Z_STREAM_END:
        break;
    case Z_BUF_ERROR:
        throw DecodeError("truncated zlib stream: the file ends before the stream does");
    case Z_NEED_DICT:
        throw DecodeError("zlib stream asks for a preset dictionary");
    case Z_MEM_ERROR:
        throw DecodeError("payload larger than " + std::to_string(kMaxPayload) + " bytes");
    default:
        throw DecodeError("broken zlib stream: " + (zmsg.empty() ? std::to_string(rc) : zmsg));
    }
    // zlib stops at the end of its stream and leaves later bytes unread, so appended data would go
    // unnoticed without this test.
    if (left != 0) throw DecodeError(std::to_string(left) + " bytes after the end of the zlib stream");
    return {version, std::move(payload)};
}

// Walks the layout written by encode_payload: rule count, rule type, items up to the end marker,
// then the invert flag.
std::vector<IpRange> parse_payload(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    const std::uint64_t rules = in.uvarint("rule count");
    if (rules != 1) in.fail("rule count " + std::to_string(rules) + " (expected 1)");
    const std::uint8_t type = in.u8("rule type");
    if (type == kRuleLogical) in.fail("logical rules are not supported");
    if (type != kRuleDefault) in.fail("unknown rule type " + std::to_string(type));

    std::vector<IpRange> ranges;
    // A flag of its own is needed because ranges.empty() cannot tell a missing item from an item
    // with a count of 0, which is accepted.
    bool have_cidr = false;
    for (;;) {
        const std::uint8_t item = in.u8("rule item type");
        if (item == kItemEnd) break;
        if (item != kItemIpCidr) in.fail("rule item type " + std::to_string(item) + " is not supported (only ip_cidr, 6)");
        if (have_cidr) in.fail("second ip_cidr item in one rule");
        ranges = read_ip_set(in);
        have_cidr = true;
    }
    if (!have_cidr) in.fail("rule has no ip_cidr item");
    const std::uint8_t invert = in.u8("invert flag");
    if (invert != 0) in.fail("rule is inverted: it would match every address outside the set");
    // Together with the checks before it, this means that the payload has been consumed to its
    // last byte when the ranges are returned.
    if (in.remaining() != 0) in.fail(std::to_string(in.remaining()) + " bytes after the last rule");
    return ranges;
}

// The span passed to parse_payload points into u, which lives until the function returns; the
// ranges are values of their own and do not refer to it.
RuleSet decode(std::span<const std::uint8_t> file) {
    Unpacked u = unpack(file);
    return {u.version, parse_payload(u.payload)};
}

}  // namespace veyra::geoip
