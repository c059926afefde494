/*
 * Answers questions about the surroundings of the process: which proxy variables hold real text,
 * whether the tunnel can be opened, and whether the geoip file is installed. The overloads with
 * parameters work on what they are given, while those without fill in the platform's own lookup,
 * name rule or paths and forward to them.
 */
#include "probes/environment.hpp"

#include "platform/paths.hpp"
#include "platform/privileges.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace veyra::probes {

bool is_set_value(std::string_view value) {
    bool has_content = false;
    for (std::size_t i = 0; i < value.size();) {
        char32_t cp = 0;
        const auto len = decode_utf8(value, i, cp);
        // A malformed sequence rejects the whole value even after visible text, so the loop cannot
        // stop at the first character that is not a space.
        if (len == 0) return false;
        if (!is_unicode_space(cp)) has_content = true;
        i += len;
    }
    return has_content;
}

std::vector<std::string> proxy_env_vars(const std::function<std::optional<std::string>(const char*)>& lookup,
                                        platform::NameCase names) {
    std::vector<std::string> out;
    for (auto it = std::begin(kProxyVariableNames); it != std::end(kProxyVariableNames); ++it) {
        const char* name = *it;
        const bool named_before = std::any_of(std::begin(kProxyVariableNames), it,
                                              [&](const char* earlier) { return platform::same_variable(earlier, name, names); });
        // Where case is ignored, http_proxy matches the earlier HTTP_PROXY and is skipped before
        // any lookup.
        if (named_before) continue;
        const auto value = lookup(name);
        if (value && is_set_value(*value)) out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> proxy_env_vars() {
    return proxy_env_vars(platform::environment_value, platform::kSystemNameCase);
}

bool is_elevated(const std::filesystem::path& core_executable) { return platform::can_open_tunnel(core_executable); }

bool is_elevated() { return is_elevated(platform::core_executable()); }

bool geoip_available(const std::filesystem::path& resource_dir) {
    std::error_code ec;
    // This overload reports through ec instead of throwing; a failed check counts as absent.
    return std::filesystem::exists(resource_dir / "resources" / "geoip-ru.srs", ec) && !ec;
}

bool geoip_available() { return geoip_available(platform::resource_dir()); }

}  // namespace veyra::probes
