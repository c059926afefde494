#include "probes/environment.hpp"

#include "platform/paths.hpp"

#include <sys/capability.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace veyra::probes {

namespace {

// Decodes one UTF-8 scalar at s[i]; answers its length, 0 when the bytes are not UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_set_value(std::string_view value) {
    bool has_content = false;
    for (std::size_t i = 0; i < value.size();) {
        char32_t cp = 0;
        const auto len = decode_utf8(value, i, cp);
        if (len == 0) return false;
        if (!is_white_space(cp)) has_content = true;
        i += len;
    }
    return has_content;
}

std::vector<std::string> proxy_env_vars(const std::function<std::optional<std::string>(const char*)>& lookup) {
    static constexpr const char* kNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                             "http_proxy", "https_proxy", "all_proxy"};
    std::vector<std::string> out;
    for (const char* name : kNames) {
        const auto value = lookup(name);
        if (value && is_set_value(*value)) out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> proxy_env_vars() {
    return proxy_env_vars([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

bool file_grants_net_admin(const std::filesystem::path& file) {
    cap_t caps = cap_get_file(file.c_str());
    if (!caps) return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    const bool ok = cap_get_flag(caps, CAP_NET_ADMIN, CAP_PERMITTED, &permitted) == 0;
    cap_free(caps);
    return ok && permitted == CAP_SET;
}

bool is_elevated(const std::filesystem::path& core_executable) {
    if (::geteuid() == 0) return true;
    if (cap_t caps = cap_get_proc()) {
        cap_flag_value_t effective = CAP_CLEAR;
        const bool ok = cap_get_flag(caps, CAP_NET_ADMIN, CAP_EFFECTIVE, &effective) == 0;
        cap_free(caps);
        if (ok && effective == CAP_SET) return true;
    }
    return file_grants_net_admin(core_executable);
}

bool is_elevated() { return is_elevated(platform::resource_dir() / "sing-box"); }

bool geoip_available(const std::filesystem::path& resource_dir) {
    std::error_code ec;
    return std::filesystem::exists(resource_dir / "resources" / "geoip-ru.srs", ec) && !ec;
}

bool geoip_available() { return geoip_available(platform::resource_dir()); }

}  // namespace veyra::probes
