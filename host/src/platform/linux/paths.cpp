#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace veyra::platform {

namespace {

// An XDG base directory: the variable when it names an absolute path, else its default
// under the home directory.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* under_home) {
    const char* xdg = std::getenv(variable);
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / under_home;
    return std::nullopt;
}

}  // namespace

std::variant<std::filesystem::path, std::string> app_data_dir() {
    if (auto base = xdg_base("XDG_DATA_HOME", ".local/share")) return *base / kBundleIdentifier;
    return std::string("neither XDG_DATA_HOME nor HOME names an absolute directory");
}

std::variant<WebViewDirs, std::string> web_view_dirs() {
    // The page keeps one thing across runs in web storage (the support assistant's client id),
    // so the web view's data is data, not cache. Siblings of the app data directory rather than
    // subdirectories: WebKit makes missing parents itself, with the umask's mode.
    const std::string name = std::string(kBundleIdentifier) + "-webview";
    auto data = xdg_base("XDG_DATA_HOME", ".local/share");
    auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!data || !cache) return std::string("neither the XDG variables nor HOME name an absolute directory");
    return WebViewDirs{*data / name, *cache / name};
}

std::optional<std::string> create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return ec.message();
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string(std::strerror(errno));
    // Checked and changed through one descriptor that does not follow a link in the
    // directory's place: what is judged ours is what gets its mode changed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::string("is a symbolic link");
        if (err == ENOTDIR) return std::string("is not a directory");
        return std::string(std::strerror(err));
    }
    std::optional<std::string> refusal;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        refusal = std::strerror(errno);
    } else if (st.st_uid != ::geteuid()) {
        refusal = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        refusal = std::strerror(errno);
    }
    ::close(fd);
    return refusal;
}

std::filesystem::path resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace veyra::platform
