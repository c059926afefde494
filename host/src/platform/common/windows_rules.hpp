#pragma once
// The decisions of the Windows layer that need no Windows to make: how a child's command line
// is quoted, the owner-only access list, which row of a TCP table owns a port, what a
// resolver error means, which interface is the tunnel's. Built and tested on every system.
#include "platform/resolver.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::platform::winrules {

// A command line that the C runtime's argument parser (and CommandLineToArgvW) splits back
// into exactly `args`. The first is the program, whose parsing knows no escapes: it is always
// quoted, and nullopt when it holds a quote itself (no Windows path does).
std::optional<std::string> command_line(const std::vector<std::string>& args);

// The security descriptor, in the system's descriptor language, that leaves a file (or a
// folder, whose entries then inherit it) to the user `sid` alone: that user as owner, and a
// protected access list of one entry granting that user everything. Empty when `sid` is not
// a SID's text ("S-1-" and numbers), so nothing else can be written into the list.
std::string owner_only_descriptor(std::string_view sid, bool folder);

// One row of the IP helper's TCP table with owning processes, its fields as the system gives
// them: the port in network byte order in the low sixteen bits.
struct TcpRow {
    std::uint32_t state = 0;
    std::uint32_t local_port = 0;
    std::uint32_t pid = 0;
};
inline constexpr std::uint32_t kTcpStateListen = 2;

// The process of the first row listening on `port`.
std::optional<std::uint32_t> port_owner(std::span<const TcpRow> rows, std::uint16_t port);

// What a failed GetAddrInfoW (its WSA error) means, in the probes' words.
ResolveFailure resolve_failure(int wsa_error);

// Whether an interface of this IANA type is a tunnel's own: the adapters that TUN mode
// creates (Wintun) are "proprietary virtual"; tunnel-type interfaces count too.
bool is_tunnel_interface_type(std::uint32_t if_type);

// Whether a process image name (Toolhelp's file name, without a folder) is the core's:
// file names on Windows do not tell letter case apart.
bool is_core_image_name(std::string_view name);

}  // namespace veyra::platform::winrules
