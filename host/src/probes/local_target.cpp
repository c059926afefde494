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
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (addr & mask) == net;
}

bool is_local_ipv4(std::uint32_t addr) { return addr == 0 || is_private_ipv4(addr); }

bool is_local_ipv6(const std::array<unsigned char, 16>& a) {
    static constexpr std::array<unsigned char, 16> kAny{};
    static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (a == kAny || a == kLoopback) return true;
    if ((a[0] & 0xFE) == 0xFC) return true;                    // fc00::/7
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;    // fe80::/10
    // An IPv4-mapped address (::ffff:a.b.c.d) reaches the IPv4 address it carries.
    static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.data(), kMapped.data(), kMapped.size()) == 0) {
        const std::uint32_t v4 = (std::uint32_t{a[12]} << 24) | (std::uint32_t{a[13]} << 16) |
                                 (std::uint32_t{a[14]} << 8) | std::uint32_t{a[15]};
        return is_local_ipv4(v4);
    }
    return false;
}

}  // namespace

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
    if (auto v4 = parse_dotted_ipv4(host)) return is_local_ipv4(*v4);
    // A zone index ("fe80::1%eth0") does not change which address is meant.
    if (const auto zone = host.find('%'); zone != std::string_view::npos && host.find(':') < zone)
        host = host.substr(0, zone);
    if (host.size() <= 45) {
        boost::system::error_code ec;
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host), ec);
        if (!ec) return is_local_ipv6(v6.to_bytes());
    }
    return false;
}

}  // namespace veyra::probes
