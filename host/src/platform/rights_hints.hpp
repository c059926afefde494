#pragma once
// What the user is told to do when the core lacks the rights that TUN mode needs. The remedy
// differs by system: administrator rights on Windows, the core's network capability on Linux.
#include <filesystem>
#include <optional>
#include <string>

namespace veyra::platform {

// Appended to the message of a core that ended at once with a permission error; begins with
// a blank. `core` is the core executable the host starts.
std::string early_exit_rights_hint(const std::filesystem::path& core);

// Why this user cannot open the tunnel with `core`, said before the core is started, with what
// to do: on Linux, that the account may not run the core (with the administrator's command and
// the new sign-in a new group needs) or that the core lacks cap_net_admin. nullopt when nothing
// stands in the way that can be seen beforehand (always on Windows).
std::optional<std::string> core_start_refusal(const std::filesystem::path& core);

// The advice of the diagnostics report's rights check when the tunnel cannot be opened.
std::string rights_advice(const std::filesystem::path& core);

// The line under a failed connection's message, for when that message speaks of permissions.
std::string error_panel_rights_hint(const std::filesystem::path& core);

}  // namespace veyra::platform
