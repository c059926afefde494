#pragma once
// Names for files and folders that exist only until they are renamed into place or removed.
#include <cstddef>
#include <filesystem>
#include <string>

namespace veyra::platform {

// `count` random bytes as hexadecimal digits. Only uniqueness matters to the names built on
// them (they are created exclusively), so without the system's generator the clock and the
// process id stand in.
std::string random_hex(std::size_t count);

// A hidden sibling of `target` for writing it whole: ".NAME.tmp-" and sixteen hex digits.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace veyra::platform
