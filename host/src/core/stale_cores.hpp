#pragma once
// Cores left running by an earlier run of this program or by another copy of it.
#include "platform/process.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra {

inline constexpr std::uint16_t kControllerPort = 9090;

// Whether a listed core belongs to this program, by the first rule that holds: another user's
// core never does (ending it would end their tunnel); it owns the controller port; it has the
// pid of core.pid; its path starts with the program directory (letters lowered, a plain text
// prefix, so a sibling folder with a longer name matches too).
bool is_stale_core(const platform::CoreProcess& p, std::optional<std::uint32_t> pid_file_pid,
                   std::string_view program_dir);

// The text that refuses a start while another user's core runs from this installation or holds
// the controller port: the routes of the computer can have one owner only, and that core is
// left alone. nullopt when there is none.
std::optional<std::string> other_users_core_refusal(const std::vector<platform::CoreProcess>& cores,
                                                    std::string_view program_dir);
// The same over the cores running now. Blocks its thread.
std::optional<std::string> other_users_core_refusal();

// Ends every stale core; answers how many it tried to end. Blocks its thread.
std::size_t kill_stale_cores(std::optional<std::uint32_t> pid_file_pid);

}  // namespace veyra
