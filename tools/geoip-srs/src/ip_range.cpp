/*
 * Holds the arithmetic on address ranges: text to number and back, merging into canonical form,
 * splitting into prefixes, and lookup. Both families use a 128-bit integer, with an IPv4 address
 * in the low 32 bits. canonical_ranges passes each range through check_range and unmap_into, then
 * sorts and merges the pieces, and contains relies on a list in that form.
 */
#include "ip_range.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

namespace veyra::geoip {
namespace {

int bit_count(Family family) { return family == Family::v4 ? 32 : 128; }

// Low `n` bits set; n may be the full width of u128.
u128 low_bits(int n) { return n >= 128 ? ~u128{0} : (u128{1} << n) - 1; }

// ::ffff:0:0/96, the IPv4-mapped block.
constexpr u128 kMappedFirst = u128{0xffff} << 32;
constexpr u128 kMappedLast = kMappedFirst | 0xffffffffu;

void unmap_into(const IpRange& r, std::vector<IpRange>& out) {
    if (!reaches_ipv4_mapped(r)) {
        out.push_back(r);
        return;
    }
    if (r.first < kMappedFirst) out.push_back({Family::v6, r.first, kMappedFirst - 1});
    out.push_back({Family::v4, std::max(r.first, kMappedFirst) - kMappedFirst,
                   std::min(r.last, kMappedLast) - kMappedFirst});
    if (r.last > kMappedLast) out.push_back({Family::v6, kMappedLast + 1, r.last});
}

}  // namespace

u128 max_value(Family family) { return low_bits(bit_count(family)); }

bool reaches_ipv4_mapped(const IpRange& r) {
    return r.family == Family::v6 && r.last >= kMappedFirst && r.first <= kMappedLast;
}

std::optional<Address> parse_address(std::string_view text) {
    // The longest textual form, six full hex groups followed by a dotted IPv4 part, is 45
    // characters. The copy below supplies the terminating null that inet_pton needs.
    if (text.empty() || text.size() > 45) return std::nullopt;
    const std::string z(text);
    if (text.find(':') == std::string_view::npos) {
        in_addr a{};
        if (inet_pton(AF_INET, z.c_str(), &a) != 1) return std::nullopt;
        return Address{Family::v4, ntohl(a.s_addr)};
    }
    in6_addr a{};
    if (inet_pton(AF_INET6, z.c_str(), &a) != 1) return std::nullopt;
    u128 v = 0;
    for (unsigned char byte : a.s6_addr) v = (v << 8) | byte;
    return Address{Family::v6, v};
}

std::string format_address(Family family, u128 value) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family == Family::v4) {
        in_addr a{};
        a.s_addr = htonl(static_cast<std::uint32_t>(value));
        inet_ntop(AF_INET, &a, buf, sizeof buf);
    } else {
        in6_addr a{};
        for (int i = 15; i >= 0; --i, value >>= 8) a.s6_addr[i] = static_cast<unsigned char>(value);
        inet_ntop(AF_INET6, &a, buf, sizeof buf);
    }
    return buf;
}

std::string format_range(const IpRange& r) {
    return format_address(r.family, r.first) + "-" + format_address(r.family, r.last);
}

std::string format_prefix(const Prefix& p) {
    return format_address(p.family, p.address) + "/" + std::to_string(p.length);
}

void check_range(const IpRange& r) {
    // The order of the checks matters: max_value treats any family other than v4 as 128 bits wide,
    // and format_range cuts IPv4 values to 32 bits, so both need the earlier checks to have
    // passed.
    if (r.family != Family::v4 && r.family != Family::v6)
        throw std::invalid_argument("unknown address family");
    if (r.last > max_value(r.family))
        throw std::invalid_argument("address does not fit its family");
    if (r.first > r.last)
        throw std::invalid_argument("range " + format_range(r) + " ends before it starts");
}

std::vector<IpRange> canonical_ranges(std::vector<IpRange> ranges) {
    std::vector<IpRange> pieces;
    pieces.reserve(ranges.size());
    for (const IpRange& r : ranges) {
        check_range(r);
        unmap_into(r, pieces);
    }
    // Sorting follows the unmapping because a piece may have changed family. The enum values 4 and
    // 16 put IPv4 first.
    std::sort(pieces.begin(), pieces.end(), [](const IpRange& a, const IpRange& b) {
        return std::tie(a.family, a.first, a.last) < std::tie(b.family, b.first, b.last);
    });
    std::vector<IpRange> out;
    for (const IpRange& r : pieces) {
        // Sorted by start, so r.first >= back.first; r joins when it starts at or before back.last + 1.
        if (!out.empty() && out.back().family == r.family && (r.first == 0 || r.first - 1 <= out.back().last)) {
            out.back().last = std::max(out.back().last, r.last);
        } else {
            // The test above subtracts from r.first instead of adding to back.last, which would
            // wrap to 0 at the highest IPv6 address; r.first == 0 is handled apart for the same
            // reason.
            out.push_back(r);
        }
    }
    return out;
}

std::vector<Prefix> to_prefixes(const IpRange& r) {
    check_range(r);
    const int bits = bit_count(r.family);
    std::vector<Prefix> out;
    u128 cur = r.first;
    for (;;) {
        int k = 0;  // the block at cur spans 2^k addresses
        while (k < bits && (cur & low_bits(k + 1)) == 0 && cur + low_bits(k + 1) <= r.last) ++k;
        out.push_back({r.family, cur, bits - k});
        const u128 block_last = cur + low_bits(k);
        // The loop must end before the increment: after a block that reaches the highest IPv6
        // address, cur would wrap to 0 and the loop would start over.
        if (block_last >= r.last) break;
        cur = block_last + 1;
    }
    return out;
}

// upper_bound finds the first range starting after the address, so only the range before it can
// hold the address. The family is compared again because an IPv6 address below the first IPv6
// range lands on the last IPv4 range.
bool contains(const std::vector<IpRange>& ranges, const Address& a) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), a, [](const Address& x, const IpRange& r) {
        return std::tie(x.family, x.value) < std::tie(r.family, r.first);
    });
    if (it == ranges.begin()) return false;
    --it;
    return it->family == a.family && a.value <= it->last;
}

}  // namespace veyra::geoip
