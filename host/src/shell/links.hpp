#pragma once
// Which addresses leave the app for the system's handler, and which the view may show.
#include <string_view>

namespace veyra::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "veyra";
inline constexpr std::string_view kAppOrigin = "app://veyra";
inline constexpr std::string_view kAppStartUrl = "app://veyra/index.html";

// An http, https, mailto or tel address fit to hand to the system's default handler:
// something after the scheme, a host for the web schemes, no blanks or control characters.
bool is_external_link(std::string_view uri);

// An address of the embedded front end (the app scheme and host).
bool is_app_uri(std::string_view uri);

// Whether a frame of the view may load this address: the front end itself, or a blank
// document (which takes the origin of the page that made it).
bool may_navigate_to(std::string_view uri);

}  // namespace veyra::shell
