#pragma once
// Unpacking a release package (.tar.gz holding one top-level directory, whose contents are
// the program directory) into a staging directory, refusing every entry that would land
// outside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace veyra::update {

// Where an entry goes, relative to the staging directory, once the top-level directory
// `root` is taken off; an empty path for the top-level directory itself. Refuses absolute
// names, ".." and entries outside `root`.
std::variant<std::filesystem::path, std::string> entry_destination(std::string_view name, std::string_view root);

// Whether a link at `link` (relative to the staging directory) holding `target` resolves
// inside the staging directory.
bool link_stays_inside(const std::filesystem::path& link, std::string_view target);

inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;

// Unpacks `archive` into the empty directory `staging`. nullopt on success.
std::optional<std::string> unpack_package(const std::filesystem::path& archive, const std::filesystem::path& staging);

}  // namespace veyra::update
