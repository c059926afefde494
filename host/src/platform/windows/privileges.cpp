#include "platform/privileges.hpp"

#include "platform/windows/win_util.hpp"

namespace veyra::platform {

bool file_grants_net_admin(const std::filesystem::path&) {
    // Windows grants no rights through a file: the whole program runs elevated or not.
    return false;
}

bool can_open_tunnel(const std::filesystem::path&) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    win::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(raw, TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}

}  // namespace veyra::platform
