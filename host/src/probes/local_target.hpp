#pragma once
// Which probe targets count as this machine or its private networks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace veyra::probes {

// A strict dotted-decimal IPv4 address (four decimal parts, no leading zeros), in host order.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text);

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16.
bool is_private_ipv4(std::uint32_t addr);

// The loopback name, or an address of loopback, private or link-local space (white space
// around the text and brackets around an IPv6 address are ignored). Host names are not local.
bool is_local_target(std::string_view host);

}  // namespace veyra::probes
