#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace veyra::platform {

std::variant<std::filesystem::path, std::string> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kBundleIdentifier;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / kBundleIdentifier;
    return std::string("neither XDG_DATA_HOME nor HOME names an absolute directory");
}

std::filesystem::path resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace veyra::platform
