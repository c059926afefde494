#pragma once
// Inclusive address ranges of one family, and the canonical list form the rule-set file stores:
// sorted, IPv4 before IPv6, no two ranges overlapping or touching.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::geoip {

using u128 = unsigned __int128;

// The numeric value is the address length in bytes, as the file writes it.
enum class Family : std::uint8_t { v4 = 4, v6 = 16 };

struct Address {
    Family family = Family::v4;
    u128 value = 0;

    friend bool operator==(const Address&, const Address&) = default;
};

struct IpRange {
    Family family = Family::v4;
    u128 first = 0;
    u128 last = 0;

    friend bool operator==(const IpRange&, const IpRange&) = default;
};

struct Prefix {
    Family family = Family::v4;
    u128 address = 0;
    int length = 0;

    friend bool operator==(const Prefix&, const Prefix&) = default;
};

// The largest address of the family (all bits set).
u128 max_value(Family family);

// Dotted IPv4 or textual IPv6; anything else (names, prefixes, spaces) is refused.
std::optional<Address> parse_address(std::string_view text);
std::string format_address(Family family, u128 value);
std::string format_range(const IpRange& range);     // "first-last"
std::string format_prefix(const Prefix& prefix);    // "address/length"

// Throws std::invalid_argument when first > last or a value does not fit its family.
void check_range(const IpRange& range);

// An IPv6 range holding any address of ::ffff:0:0/96 (IPv4-mapped).
bool reaches_ipv4_mapped(const IpRange& range);

// Sorts and merges ranges that overlap or touch. IPv6 ranges inside ::ffff:0:0/96 (IPv4-mapped)
// become IPv4 ranges: the core would keep them as IPv6 and they would not match IPv4 traffic.
std::vector<IpRange> canonical_ranges(std::vector<IpRange> ranges);

// The shortest list of prefixes covering exactly the range.
std::vector<Prefix> to_prefixes(const IpRange& range);

// `ranges` must be canonical; looks the address up the way the core does (binary search).
bool contains(const std::vector<IpRange>& ranges, const Address& address);

}  // namespace veyra::geoip
