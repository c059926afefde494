/*
 * Builds names that do not collide, from random bytes written as hexadecimal digits.
 * temporary_sibling() puts such a name in the target's own folder, so a later rename stays within
 * one directory.
 */
#include "platform/common/temporary_names.hpp"

#include "platform/process.hpp"
#include "util/hex.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veyra::platform {

std::string random_hex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (count > 0 && !system_random(bytes.data(), count)) {
        std::uint64_t t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          static_cast<std::uint64_t>(current_pid());
        for (std::size_t i = 0; i < count; ++i) {
            // Takes t's bytes from the lowest up. After every eighth byte t is stepped, so with a
            // count of 10 the last two bytes come from the second value.
            bytes[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
            if (i % 8 == 7) t = t * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    return to_hex(bytes.data(), count);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    std::filesystem::path name(".");
    // += joins without a separator: "/a/core.json" becomes "/a/.core.json.tmp-" and the digits.
    name += target.filename().native();
    name += ".tmp-" + random_hex(8);
    return target.parent_path() / name;
}

}  // namespace veyra::platform
