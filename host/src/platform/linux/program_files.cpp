#include "platform/program_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace veyra::platform {

namespace fs = std::filesystem;

namespace {

std::string reason(std::string_view what, const fs::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

fs::path read_own_executable() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

// Read before main, while nothing can have moved the program yet.
const fs::path kProgramAtStart = read_own_executable();

}  // namespace

const fs::path& program_path() { return kProgramAtStart; }

bool directory_writable(const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

std::variant<fs::path, std::string> make_temp_dir(const fs::path& parent, std::string_view prefix) {
    std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return reason("could not create a directory in", parent);
    return fs::path(tmpl);
}

std::optional<std::string> rename_path(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return reason("could not rename", from);
    return std::nullopt;
}

std::optional<std::string> swap_program_dir(const fs::path& program_dir, const fs::path& staging,
                                            const fs::path& aside) {
    // A directory in use can be renamed here, and a rename is all or nothing: the old
    // directory takes the place of the empty `aside`, then the new one takes its name.
    if (auto err = rename_path(program_dir, aside)) return err;
    if (auto err = rename_path(staging, program_dir)) {
        rename_path(aside, program_dir);
        return err;
    }
    return std::nullopt;
}

std::optional<std::string> set_mode(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return reason("could not set the mode of", path);
    return std::nullopt;
}

std::optional<std::string> make_symlink(const std::string& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) return reason("could not create the link", link);
    return std::nullopt;
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}


}  // namespace veyra::platform
