/*
 * Fills a buffer with random bytes from the kernel, through getrandom first and /dev/urandom if
 * that fails.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace veyra::platform {

namespace {

bool from_getrandom(unsigned char* p, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A call may deliver fewer bytes than asked for, so the loop moves on by what arrived.
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool from_urandom(unsigned char* p, std::size_t len) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (len > 0) {
        ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        // End of file counts as failure too, since a zero-byte read would otherwise repeat
        // forever.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

bool system_random(void* buf, std::size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    // The fallback starts again at the beginning of the buffer, overwriting a partial first
    // attempt.
    return from_getrandom(p, len) || from_urandom(p, len);
}

}  // namespace veyra::platform
