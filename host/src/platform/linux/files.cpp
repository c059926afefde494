/*
 * Writes private files by filling an exclusively created temporary sibling and renaming it over
 * the target. Each step that fails reports its own name and errno, and the target keeps its old
 * content until the rename.
 */
#include "platform/files.hpp"

#include "platform/common/temporary_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace veyra::platform {

std::string FileWriteError::reason() const { return std::strerror(code); }

std::optional<FileWriteError> write_private_file(const std::filesystem::path& path, std::string_view text,
                                                 Durability durability) {
    FileWriteError err;
    err.temporary = temporary_sibling(path);
    // Points into err.temporary, which must stay unchanged while tmp is in use.
    const char* tmp = err.temporary.c_str();
    int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The step is still its default, create, and there is no file to remove.
    if (fd < 0) {
        err.code = errno;
        return err;
    }
    auto fail = [&](FileWriteError::Step step) {
        err.step = step;
        // Saved before close() and unlink(), which may overwrite errno.
        err.code = errno;
        // Linux releases the descriptor even when close() fails; closing it again could hit one
        // another thread has just opened.
        if (step != FileWriteError::Step::close) ::close(fd);
        ::unlink(tmp);
        return err;
    };
    // The mode given to open() is narrowed by the umask only, never widened; make it exact.
    if (::fchmod(fd, 0600) != 0) return fail(FileWriteError::Step::mode);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(FileWriteError::Step::write);
        }
        // write() may take only part of the text, so the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the target's name does not come to stand for content not yet
    // on disk.
    if (durability == Durability::power_loss && ::fsync(fd) != 0) return fail(FileWriteError::Step::flush);
    if (::close(fd) != 0) return fail(FileWriteError::Step::close);
    // The descriptor is closed by now, so this failure cannot go through fail(), which would close
    // it again.
    if (::rename(tmp, path.c_str()) != 0) {
        err.step = FileWriteError::Step::replace;
        err.code = errno;
        ::unlink(tmp);
        return err;
    }
    return std::nullopt;
}

std::optional<int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step; a separate existence check would leave a gap in
    // which another process could create `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    return errno;
}

}  // namespace veyra::platform
