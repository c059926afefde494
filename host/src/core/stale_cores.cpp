/*
 * Sorts the listed core processes into those this program may end and those that forbid a start.
 * Both decisions look only at their arguments, and thin wrappers feed them what the platform lists
 * for the controller port. The two outcomes exclude each other: a process marked as another user's
 * can only cause a refusal, and one without that mark can only be ended.
 */
#include "core/stale_cores.hpp"

#include <algorithm>
#include <string>

namespace veyra {

namespace {
// Only A to Z change. Bytes of letters outside ASCII stay as they are, so paths that differ in the
// case of such letters do not match.
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool in_program_dir(const platform::CoreProcess& p, std::string_view program_dir) {
    // Every string starts with the empty prefix, so without the first test an unknown directory
    // would claim each core not excluded earlier.
    return !program_dir.empty() && lowered(p.path).starts_with(lowered(program_dir));
}
}  // namespace

bool is_stale_core(const platform::CoreProcess& p, std::optional<std::uint32_t> pid_file_pid,
                   std::string_view program_dir) {
    if (p.other_user) return false;
    if (p.owns_port) return true;
    if (pid_file_pid && *pid_file_pid == p.pid) return true;
    return in_program_dir(p, program_dir);
}

std::optional<std::string> other_users_core_refusal(const std::vector<platform::CoreProcess>& cores,
                                                    std::string_view program_dir) {
    for (const auto& p : cores) {
        if (!p.other_user || !(p.owns_port || in_program_dir(p, program_dir))) continue;
        return "Подключение отклонено: на этом компьютере уже работает туннель Veyra пользователя «" + p.user +
               "». Маршрутами компьютера может управлять только один туннель, поэтому чужой туннель не тронут. "
               "Подключитесь, когда " + p.user + " отключится.";
    }
    return std::nullopt;
}

std::optional<std::string> other_users_core_refusal() {
    return other_users_core_refusal(platform::list_core_processes(kControllerPort), platform::program_dir_text());
}

std::size_t kill_stale_cores(std::optional<std::uint32_t> pid_file_pid) {
    auto program_dir = platform::program_dir_text();
    std::size_t ended = 0;
    for (const auto& p : platform::list_core_processes(kControllerPort)) {
        if (!is_stale_core(p, pid_file_pid, program_dir)) continue;
        platform::kill_pid(p.pid);
        ++ended;
    }
    return ended;
}

}  // namespace veyra
