#include "platform/program_files.hpp"

#include "platform/common/entry_swap.hpp"
#include "platform/common/temporary_names.hpp"
#include "platform/paths.hpp"
#include "platform/windows/win_util.hpp"

#include <string>
#include <system_error>

namespace veyra::platform {

namespace fs = std::filesystem;

namespace {

std::string reason(std::string_view what, const fs::path& p, DWORD code = ::GetLastError()) {
    return std::string(what) + " " + path_text(p) + ": " + win::error_text(code);
}

fs::path read_own_executable() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return fs::path(buf.substr(0, n));
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

// Read before main, while nothing can have moved the program yet.
const fs::path kProgramAtStart = read_own_executable();

}  // namespace

const fs::path& program_path() { return kProgramAtStart; }

bool directory_writable(const fs::path& dir) {
    // Access lists decide, and reading one and judging it against the token is what the
    // system does on the attempt itself: a file that vanishes when closed is the attempt.
    const fs::path probe = dir / (L".veyra-write-probe-" + win::wide(random_hex(6)));
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

std::variant<fs::path, std::string> make_temp_dir(const fs::path& parent, std::string_view prefix) {
    win::OwnerOnly security(true);
    if (!security.get()) return reason("could not create a directory in", parent, security.error());
    constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hex = random_hex(6);
        std::string name(prefix);
        for (std::size_t i = 0; i < 6; ++i)
            name.push_back(kChars[std::stoul(hex.substr(2 * i, 2), nullptr, 16) % (sizeof kChars - 1)]);
        const fs::path dir = parent / win::wide(name);
        if (::CreateDirectoryW(dir.c_str(), security.attributes())) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return reason("could not create a directory in", parent);
}

std::optional<std::string> rename_path(const fs::path& from, const fs::path& to) {
    // MoveFileEx replaces files only; an empty folder in the way is removed first, which
    // fails (and leaves it) when it is not empty.
    const DWORD attrs = ::GetFileAttributesW(to.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !::RemoveDirectoryW(to.c_str()))
        return reason("could not rename", from);
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return reason("could not rename", from);
    return std::nullopt;
}

std::optional<std::string> swap_program_dir(const fs::path& program_dir, const fs::path& staging,
                                            const fs::path& aside) {
    // A folder cannot be renamed while a file in it is open, and the running program's is;
    // the file itself can be renamed, so the folder's entries move one by one.
    return swap_entries(program_dir, staging, aside, rename_path);
}

std::optional<std::string> set_mode(const fs::path&, unsigned) {
    // Windows has no mode bits: what may run is told by the file name, who may read by the
    // access list the folder passes on.
    return std::nullopt;
}

std::optional<std::string> make_symlink(const std::string&, const fs::path&) {
    // Not attempted. Making a link takes a privilege (or developer mode) most users lack, wine
    // answers success and makes nothing, and a link's kind (file or folder) is fixed when it
    // is made, before the entry it points to may be unpacked: the same package would install
    // on one machine and not on another. Our Windows packages hold no links.
    return std::string("пакеты для Windows не могут содержать ссылок");
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace veyra::platform
