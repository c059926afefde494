#pragma once
// What an update endpoint answers (the format is described in docs/update-manifest.md), the
// endpoint addresses, and the order of versions.
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veyra::update {

struct Release {
    std::string version;
    std::string notes;     // "" when the manifest has none
    std::string pub_date;  // as written; "" when absent
    std::string url;       // of this target's package
    std::string signature; // base64 of the signature file
    boost::json::value raw;  // the whole manifest, for the page
};

// The release for `platform_key` ("linux-x86_64") in a manifest body, or why it is unusable.
std::variant<Release, std::string> parse_manifest(std::string_view body, std::string_view platform_key);

// Dotted numeric versions ("1.8.0"); nullopt when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Each non-empty base URL followed by the update path with the placeholders filled.
std::vector<std::string> endpoint_urls(const std::vector<std::string>& base_urls, std::string_view target,
                                       std::string_view arch, std::string_view current_version);

}  // namespace veyra::update
