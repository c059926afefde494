/*
 * Decides whether a host text or an address means this machine, a private or link-local network,
 * or a multicast group. is_local_target trims the text, then tries the name localhost, the numeric
 * IPv4 spellings and finally IPv6, and hands the parsed address to the range checks. No name is
 * looked up, so any other host name answers false. IPv4 addresses are held as 32-bit numbers with
 * the first octet in the highest byte.
 */
#include "probes/local_target.hpp"

#include <boost/asio/ip/address_v6.hpp>

#include <array>
#include <cstring>
#include <string>

namespace veyra::probes {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool in_range(std::uint32_t addr, std::uint32_t net, int prefix) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (addr & mask) == net;
}

bool is_local_ipv6(const std::array<std::uint8_t, 16>& a) {
    static constexpr std::array<std::uint8_t, 16> kAny{};
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (a == kAny || a == kLoopback) return true;
    if ((a[0] & 0xFE) == 0xFC) return true;                    // fc00::/7
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;    // fe80::/10
    if (a[0] == 0xFF) return true;                              // multicast
    // An IPv4-mapped address (::ffff:a.b.c.d) reaches the IPv4 address it carries.
    static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.data(), kMapped.data(), kMapped.size()) == 0) {
        const std::uint32_t v4 = (std::uint32_t{a[12]} << 24) | (std::uint32_t{a[13]} << 16) |
                                 (std::uint32_t{a[14]} << 8) | std::uint32_t{a[15]};
        return is_local_ipv4(v4);
    }
    return false;
}

// One part of a numeric IPv4 spelling; nullopt when it is not a number in its base.
std::optional<std::uint64_t> ipv4_part(std::string_view p) {
    // The prefix picks the base: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" stays
    // decimal, as removing its zero would leave no digits.
    unsigned base = 10;
    if (p.size() > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p.remove_prefix(2);
    } else if (p.size() > 1 && p[0] == '0') {
        base = 8;
        p.remove_prefix(1);
    }
    if (p.empty() || p.size() > 32) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : p) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        v = v * base + d;
        // Checking after each digit keeps v within 32 bits, so the next multiplication cannot
        // overflow 64 bits.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return v;
}

}  // namespace

bool is_local_ipv4(std::uint32_t addr) {
    return in_range(addr, 0x00000000, 8) || in_range(addr, 0xE0000000, 4) || is_private_ipv4(addr);
}

std::optional<std::uint32_t> parse_ipv4_any_form(std::string_view text) {
    std::uint64_t parts[4];
    std::size_t n = 0;
    for (;;) {
        const auto dot = text.find('.');
        if (n == 4) return std::nullopt;
        auto v = ipv4_part(text.substr(0, dot));
        if (!v) return std::nullopt;
        parts[n++] = *v;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    std::uint32_t addr = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (parts[i] > 0xFF) return std::nullopt;
        addr |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    }
    // With two parts the last may use 24 bits, with four only 8. With one part it may use all 32,
    // which ipv4_part has already ensured.
    const unsigned rest_bits = 8 * static_cast<unsigned>(5 - n);
    if (rest_bits < 32 && parts[n - 1] >> rest_bits) return std::nullopt;
    return addr | static_cast<std::uint32_t>(parts[n - 1]);
}

bool is_local_address(const boost::asio::ip::address& addr) {
    if (addr.is_v4()) return is_local_ipv4(addr.to_v4().to_uint());
    const auto bytes = addr.to_v6().to_bytes();
    std::array<std::uint8_t, 16> a{};
    std::memcpy(a.data(), bytes.data(), a.size());
    return is_local_ipv6(a);
}

// The strict counterpart of parse_ipv4_any_form: exactly four decimal parts and nothing after
// them, in at most 15 characters.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::uint32_t addr = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const auto start = i;
        unsigned part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        const auto digits = i - start;
        // Leading zeros are refused because "010" would mean 8 to a reader that knows octal. The
        // limit of three digits also discards any part long enough to have wrapped around.
        if (digits == 0 || digits > 3 || part > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        addr = (addr << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return addr;
}

// Covers 10/8, loopback 127/8, link-local 169.254/16, 172.16/12 and 192.168/16.
bool is_private_ipv4(std::uint32_t addr) {
    return in_range(addr, 0x0A000000, 8) || in_range(addr, 0x7F000000, 8) || in_range(addr, 0xA9FE0000, 16) ||
           in_range(addr, 0xAC100000, 12) || in_range(addr, 0xC0A80000, 16);
}

bool is_local_target(std::string_view host) {
    while (!host.empty() && is_blank(host.front())) host.remove_prefix(1);
    while (!host.empty() && is_blank(host.back())) host.remove_suffix(1);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);

    if (equals_ignoring_case(host, "localhost")) return true;
    // Text that parses as IPv4 is settled here, whether local or not; only the rest goes on to the
    // IPv6 attempt.
    if (auto v4 = parse_ipv4_any_form(host)) return is_local_ipv4(*v4);
    // A zone index ("fe80::1%eth0") does not change which address is meant.
    if (const auto zone = host.find('%'); zone != std::string_view::npos && host.find(':') < zone)
        host = host.substr(0, zone);
    // The longest IPv6 text without a zone has 45 characters, six full groups followed by a dotted
    // IPv4 tail, so longer text is not parsed.
    if (host.size() <= 45) {
        boost::system::error_code ec;
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host), ec);
        if (!ec) return is_local_ipv6(v6.to_bytes());
    }
    return false;
}

}  // namespace veyra::probes
