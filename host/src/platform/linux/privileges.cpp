/*
 * Decides whether a tunnel can be opened by trying three grounds in turn: root, CAP_NET_ADMIN
 * already effective in this process, and the same capability stored on the core's file.
 */
#include "platform/privileges.hpp"

#include <sys/capability.h>
#include <unistd.h>

namespace veyra::platform {

bool file_grants_net_admin(const std::filesystem::path& file) {
    // A null result also covers a file with no capabilities attached, so that ordinary case ends
    // here as false.
    cap_t caps = cap_get_file(file.c_str());
    if (!caps) return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    const bool ok = cap_get_flag(caps, CAP_NET_ADMIN, CAP_PERMITTED, &permitted) == 0;
    cap_free(caps);
    return ok && permitted == CAP_SET;
}

bool can_open_tunnel(const std::filesystem::path& core_executable) {
    if (::geteuid() == 0) return true;
    // A core this user may not run opens nothing, whatever rights its file carries.
    if (::access(core_executable.c_str(), X_OK) != 0) return false;
    if (cap_t caps = cap_get_proc()) {
        cap_flag_value_t effective = CAP_CLEAR;
        const bool ok = cap_get_flag(caps, CAP_NET_ADMIN, CAP_EFFECTIVE, &effective) == 0;
        cap_free(caps);
        if (ok && effective == CAP_SET) return true;
    }
    return file_grants_net_admin(core_executable);
}

}  // namespace veyra::platform
