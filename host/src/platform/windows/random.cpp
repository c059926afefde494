/*
 * Fills a buffer from the system's preferred random generator; after a false return it may be
 * partly filled.
 */
#include "platform/process.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace veyra::platform {

bool system_random(void* buf, std::size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // ULONG is 32 bits, so longer requests go in 1 GiB pieces.
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(len, 1u << 30));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += chunk;
        len -= chunk;
    }
    return true;
}

}  // namespace veyra::platform
