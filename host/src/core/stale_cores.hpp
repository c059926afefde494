#pragma once
// Cores left running by an earlier run of this program or by another copy of it.
#include "platform/process.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veyra {

inline constexpr std::uint16_t kControllerPort = 9090;

// Whether a listed core belongs to this program, by the first rule that holds: it owns the
// controller port; it has the pid of core.pid; its path starts with the program directory
// (letters lowered, a plain text prefix, so a sibling folder with a longer name matches too).
bool is_stale_core(const platform::CoreProcess& p, std::optional<std::uint32_t> pid_file_pid,
                   std::string_view program_dir);

// Ends every stale core; answers how many it tried to end. Blocks its thread.
std::size_t kill_stale_cores(std::optional<std::uint32_t> pid_file_pid);

}  // namespace veyra
