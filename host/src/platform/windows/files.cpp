/*
 * Writes a private file through a temporary sibling that is renamed over the target, so the target
 * is untouched until the whole text is written; a second function renames without overwriting. A
 * failed write reports the step and the Windows error code, which reason() turns into text.
 */
#include "platform/files.hpp"

#include "platform/common/temporary_names.hpp"
#include "platform/windows/win_util.hpp"

#include <algorithm>
#include <cerrno>

namespace veyra::platform {

std::string FileWriteError::reason() const { return win::error_text(static_cast<DWORD>(code)); }

std::optional<FileWriteError> write_private_file(const std::filesystem::path& path, std::string_view text,
                                                 Durability durability) {
    FileWriteError err;
    err.temporary = temporary_sibling(path);
    const wchar_t* tmp = err.temporary.c_str();
    win::OwnerOnly security(false);
    if (!security.get()) {
        err.step = FileWriteError::Step::mode;
        err.code = static_cast<int>(security.error());
        return err;
    }
    // CREATE_NEW fails on anything already there, a link included: the name is ours alone.
    HANDLE h = ::CreateFileW(tmp, GENERIC_WRITE, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err.code = static_cast<int>(::GetLastError());
        return err;
    }
    // Takes the error code before the cleanup calls, which could overwrite it. A failed close is
    // not followed by a second one.
    auto fail = [&](FileWriteError::Step step) {
        err.step = step;
        err.code = static_cast<int>(::GetLastError());
        if (step != FileWriteError::Step::close) ::CloseHandle(h);
        ::DeleteFileW(tmp);
        return err;
    };
    std::size_t done = 0;
    while (done < text.size()) {
        // WriteFile takes a 32-bit length, so one call gets at most 1 GiB: 2.5 GiB goes out as 1,
        // 1 and 0.5 if each call writes in full.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, text.data() + done, chunk, &n, nullptr)) return fail(FileWriteError::Step::write);
        done += n;
    }
    if (durability == Durability::power_loss && !::FlushFileBuffers(h)) return fail(FileWriteError::Step::flush);
    // Closed before the rename: the handle was opened with no sharing, which would make the move
    // fail.
    if (!::CloseHandle(h)) return fail(FileWriteError::Step::close);
    if (!::MoveFileExW(tmp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err.step = FileWriteError::Step::replace;
        err.code = static_cast<int>(::GetLastError());
        ::DeleteFileW(tmp);
        return err;
    }
    return std::nullopt;
}

std::optional<int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call itself fail, so no
    // separate check can race with the rename.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return std::nullopt;
    const DWORD e = ::GetLastError();
    // The seam's callers tell "taken" from every other failure by EEXIST.
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return EEXIST;
    return static_cast<int>(e);
}

}  // namespace veyra::platform
