#pragma once
// Whether this program may open the tunnel.
#include <filesystem>

namespace veyra::platform {

// Linux: effective uid 0, CAP_NET_ADMIN in the effective set, or the core executable carrying
// cap_net_admin among its file capabilities. Windows: the process token is elevated
// (TokenElevation); the core inherits it.
bool can_open_tunnel(const std::filesystem::path& core_executable);

// Whether the file carries cap_net_admin in its permitted file capabilities (never on
// Windows, where no file grants rights).
bool file_grants_net_admin(const std::filesystem::path& file);

}  // namespace veyra::platform
