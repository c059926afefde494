#include "core/stale_cores.hpp"

#include <algorithm>
#include <string>

namespace veyra {

namespace {
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}
}  // namespace

bool is_stale_core(const platform::CoreProcess& p, std::optional<std::uint32_t> pid_file_pid,
                   std::string_view program_dir) {
    if (p.owns_port) return true;
    if (pid_file_pid && *pid_file_pid == p.pid) return true;
    return !program_dir.empty() && lowered(p.path).starts_with(lowered(program_dir));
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
