#pragma once
// Which probe targets count as this machine or its private networks.
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace veyra::probes {

// A strict dotted-decimal IPv4 address (four decimal parts, no leading zeros), in host order.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text);

// Every spelling of an IPv4 address the system resolver reads as one: one to four parts,
// each decimal, octal (leading 0) or hexadecimal (0x), the last part filling the bytes left
// ("127.1", "2130706433", "0x7f000001", "0177.0.0.1"). In host order.
std::optional<std::uint32_t> parse_ipv4_any_form(std::string_view text);

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16.
bool is_private_ipv4(std::uint32_t addr);

// Private space, "this network" 0/8 (which holds the unspecified address) and multicast.
bool is_local_ipv4(std::uint32_t addr);

// An address no probe may reach: the IPv4 rule above (also inside an IPv4-mapped IPv6
// address), ::, ::1, fc00::/7, fe80::/10 and multicast ff00::/8.
bool is_local_address(const boost::asio::ip::address& addr);

// The loopback name, or any spelling of a local address (white space around the text and
// brackets around an IPv6 address are ignored). Host names are decided only once resolved.
bool is_local_target(std::string_view host);

}  // namespace veyra::probes
