/*
 * Reduces the two backend base URLs to bare origins and lists them in the connect-src of the
 * page's policy. origin_of checks host and port character by character, because its result is
 * pasted unquoted into the policy, where a space or semicolon would begin another source or
 * directive. A URL it refuses is left out and the rest of the policy stands.
 */
#include "shell/csp.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace veyra::shell {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string scheme = lower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    // The authority is cut out before the search for "@", since a path or query may hold one too.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // User information never belongs to an origin.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);

    std::string_view host = rest;
    std::string_view port;
    // An IPv6 address has colons of its own, so its port is looked for only after the closing
    // bracket.
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, close + 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
        // "[]" is two characters long; a third means there is something between the brackets.
        if (host.size() < 3) return std::nullopt;
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    } else {
        // Splitting at the first colon leaves any second one in the port, so "a:1:2" fails the
        // digit test below.
        if (auto colon = rest.find(':'); colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        if (host.empty()) return std::nullopt;
        if (!std::all_of(host.begin(), host.end(), [](char c) { return host_char(static_cast<unsigned char>(c)); }))
            return std::nullopt;
    }
    if (!port.empty()) {
        // Five digits at most also keep std::stoul from overflowing.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        if (std::stoul(std::string(port)) > 65535) return std::nullopt;
        while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};
    }
    std::string origin = scheme + "://" + lower(host);
    if (!port.empty()) origin.append(":").append(port);
    return origin;
}

std::string build_csp(std::string_view domestic_base_url, std::string_view bootstrap_base_url) {
    // The bridge uses the web view's script messages, which the policy does not govern, so
    // connect-src needs no source for it.
    std::vector<std::string> connect{"'self'", "http://127.0.0.1:8080"};
    for (auto url : {domestic_base_url, bootstrap_base_url}) {
        auto o = origin_of(url);
        if (o && std::find(connect.begin(), connect.end(), *o) == connect.end()) connect.push_back(*o);
    }
    std::string csp =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; "
        "connect-src";
    for (const auto& s : connect) csp.append(" ").append(s);
    return csp;
}

}  // namespace veyra::shell
