#pragma once
// The core's binary rule-set file, limited to what a GeoIP list needs: one default rule whose
// only condition is an ip_cidr set. File = "SRS", a version byte, then one zlib stream holding
// the payload.
#include "ip_range.hpp"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace veyra::geoip {

// The version cores from 1.10 on accept and their own compiler writes for ip_cidr-only sets;
// the payload of such a set is the same for versions 1 to 4.
inline constexpr std::uint8_t kDefaultVersion = 2;
inline constexpr std::uint8_t kNewestVersion = 4;

struct EncodeOptions {
    std::uint8_t version = kDefaultVersion;
    int level = 9;  // zlib level; 0 writes stored (uncompressed) blocks
};

// A file the decoder refuses; what() says what is wrong and where.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RuleSet {
    std::uint8_t version = 0;
    std::vector<IpRange> ranges;  // canonical
};

// `ranges` must already be canonical (see canonical_ranges); throws std::invalid_argument if not.
std::vector<std::uint8_t> encode_payload(const std::vector<IpRange>& ranges);

// Wraps a payload: magic, version byte, zlib stream. Throws std::invalid_argument for a version
// outside 1..4 or a level outside 0..9.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> payload, const EncodeOptions& options = {});

// Canonicalises the ranges, then encodes and packs them.
std::vector<std::uint8_t> encode(std::vector<IpRange> ranges, const EncodeOptions& options = {});

// Checks magic and version and inflates the zlib stream, which must end exactly at the end of
// the file.
struct Unpacked {
    std::uint8_t version = 0;
    std::vector<std::uint8_t> payload;
};
Unpacked unpack(std::span<const std::uint8_t> file);

// Reads a payload holding one non-inverted default rule with one ip_cidr item whose ranges are
// canonical. Stricter than the core on purpose: anything our encoder would not write is refused.
std::vector<IpRange> parse_payload(std::span<const std::uint8_t> payload);

RuleSet decode(std::span<const std::uint8_t> file);

}  // namespace veyra::geoip
