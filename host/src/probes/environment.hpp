#pragma once
// Checks of the process environment and the installation.
#include "platform/common/environment.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::probes {

// The proxy variables, in the order proxy_env_vars reports them.
inline constexpr const char* kProxyVariableNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                                      "http_proxy", "https_proxy", "all_proxy"};

// The proxy variables that are set to something other than blank text, in the fixed order
// HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, http_proxy, https_proxy, all_proxy. `lookup`
// answers a variable's value or nullopt when it is not set. Where names ignore case (Windows)
// HTTP_PROXY and http_proxy are one variable, named once by its first name in that order.
std::vector<std::string> proxy_env_vars(const std::function<std::optional<std::string>(const char*)>& lookup,
                                        platform::NameCase names);
std::vector<std::string> proxy_env_vars();

// Whether the text is valid UTF-8 with something other than Unicode white space in it.
bool is_set_value(std::string_view value);

// Whether the tunnel can be opened: effective uid 0, CAP_NET_ADMIN in the effective set, or
// the core executable carrying cap_net_admin among its file capabilities.
bool is_elevated(const std::filesystem::path& core_executable);
bool is_elevated();


// Whether resources/geoip-ru.srs exists under `resource_dir`.
bool geoip_available(const std::filesystem::path& resource_dir);
bool geoip_available();

}  // namespace veyra::probes
