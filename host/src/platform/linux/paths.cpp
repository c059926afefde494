#include "platform/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace veyra::platform {

std::variant<std::filesystem::path, std::string> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kBundleIdentifier;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / kBundleIdentifier;
    return std::string("neither XDG_DATA_HOME nor HOME names an absolute directory");
}

std::optional<std::string> create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return ec.message();
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return std::nullopt;
        return std::string(std::strerror(err));
    }
    // The mode given to mkdir is narrowed by the umask; make it exact.
    ::chmod(dir.c_str(), 0700);
    return std::nullopt;
}

std::filesystem::path resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace veyra::platform
