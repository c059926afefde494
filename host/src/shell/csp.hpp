#pragma once
// The content security policy the front end is served with.
#include <optional>
#include <string>
#include <string_view>

namespace veyra::shell {

// The origin (scheme://host[:port]) of an http or https URL, lower-cased, with the default
// port dropped. Nothing for an empty text or anything that is not such a URL.
std::optional<std::string> origin_of(std::string_view url);

// The policy text, directive by directive. Backend base URLs that are empty or unreadable
// add nothing; an origin already listed is not repeated.
std::string build_csp(std::string_view domestic_base_url, std::string_view bootstrap_base_url);

}  // namespace veyra::shell
