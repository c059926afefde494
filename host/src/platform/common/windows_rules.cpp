#include "platform/common/windows_rules.hpp"

#include <algorithm>

namespace veyra::platform::winrules {

namespace {

constexpr std::string_view kCoreImage = "sing-box.exe";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool needs_quotes(std::string_view arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// The runtime reads 2n backslashes before a quote as n backslashes and the quote as a
// delimiter, 2n+1 as n and a literal quote; backslashes anywhere else are literal.
void append_quoted(std::string& out, std::string_view arg) {
    if (!needs_quotes(arg)) {
        out.append(arg);
        return;
    }
    out.push_back('"');
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
}

bool is_sid_text(std::string_view s) {
    constexpr std::string_view prefix = "S-1-";
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    bool digit_before = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            digit_before = true;
        } else if (c == '-' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    return digit_before;
}

}  // namespace

std::optional<std::string> command_line(const std::vector<std::string>& args) {
    if (args.empty() || args.front().find('"') != std::string::npos) return std::nullopt;
    std::string out = "\"" + args.front() + "\"";
    for (std::size_t i = 1; i < args.size(); ++i) {
        out.push_back(' ');
        append_quoted(out, args[i]);
    }
    return out;
}

std::string owner_only_descriptor(std::string_view sid, bool folder) {
    if (!is_sid_text(sid)) return {};
    const std::string who(sid);
    // OICI: files and folders made inside later inherit the entry.
    return "O:" + who + "D:P(A;" + (folder ? "OICI" : "") + ";FA;;;" + who + ")";
}

std::optional<std::uint32_t> port_owner(std::span<const TcpRow> rows, std::uint16_t port) {
    for (const auto& r : rows) {
        const auto p = static_cast<std::uint16_t>(((r.local_port & 0xFF) << 8) | ((r.local_port >> 8) & 0xFF));
        if (r.state == kTcpStateListen && p == port) return r.pid;
    }
    return std::nullopt;
}

ResolveFailure resolve_failure(int wsa_error) {
    switch (wsa_error) {
        case 11001:  // WSAHOST_NOT_FOUND: no such name
        case 11002:  // WSATRY_AGAIN: the server cannot answer now
        case 11003:  // WSANO_RECOVERY: the server failed
        case 11004:  // WSANO_DATA: the name has no address of the kind asked for
        case 10109:  // WSATYPE_NOT_FOUND: no such service
            return ResolveFailure::dns;
        case 10061: return ResolveFailure::refused;  // WSAECONNREFUSED
        case 10060: return ResolveFailure::timeout;  // WSAETIMEDOUT
        default: return ResolveFailure::network;
    }
}

bool is_tunnel_interface_type(std::uint32_t if_type) {
    constexpr std::uint32_t kPropVirtual = 53, kTunnel = 131;
    return if_type == kPropVirtual || if_type == kTunnel;
}

bool is_core_image_name(std::string_view name) {
    return std::equal(name.begin(), name.end(), kCoreImage.begin(), kCoreImage.end(),
                      [](char a, char b) { return lower_ascii(a) == b; });
}

}  // namespace veyra::platform::winrules
