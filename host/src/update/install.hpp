#pragma once
// Putting a verified package in place of the program directory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::update {

// The message when the program directory cannot be changed by this user (a system package).
std::string read_only_install_message(const std::filesystem::path& program_dir);

// nullopt when the program directory and its parent accept the swap; the message otherwise.
std::optional<std::string> check_writable(const std::filesystem::path& program_dir);

// Unpacks `archive` into a staging directory beside `program_dir`, checks that it holds
// `program_name`, and swaps it in (platform::swap_program_dir). On any failure the program
// directory is as it was and nothing is left beside it; after success, only a running
// program's file on Windows, removed by the next install. nullopt on success.
std::optional<std::string> install_package(const std::filesystem::path& archive,
                                           const std::filesystem::path& program_dir, std::string_view program_name);

}  // namespace veyra::update
