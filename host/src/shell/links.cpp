/*
 * Classifies addresses by plain text checks, without a full URI parser. External links must pass a
 * length and character screen before their scheme is compared, while navigation is allowed only to
 * the app's own origin and two exact blank-document addresses.
 */
#include "shell/links.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace veyra::shell {

namespace {

constexpr std::size_t kMaxExternalLength = 8192;

// Only `s` is folded, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool has_blank_or_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

}  // namespace

bool is_external_link(std::string_view uri) {
    if (uri.size() > kMaxExternalLength || has_blank_or_control(uri)) return false;
    for (std::string_view web : {"http://", "https://"}) {
        if (!starts_with_nocase(uri, web)) continue;
        std::string_view rest = uri.substr(web.size());
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        return !authority.empty() && authority.front() != ':';
    }
    for (std::string_view other : {"mailto:", "tel:"}) {
        if (starts_with_nocase(uri, other)) return uri.size() > other.size();
    }
    return false;
}

bool is_app_uri(std::string_view uri) {
    std::string prefix = std::string(kAppOrigin);
    if (!starts_with_nocase(uri, prefix)) return false;
    if (uri.size() == prefix.size()) return true;
    char next = uri[prefix.size()];
    return next == '/' || next == '?' || next == '#';
}

bool may_navigate_to(std::string_view uri) {
    return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace veyra::shell
