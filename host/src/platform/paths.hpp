#pragma once
// Where the program finds its own files and keeps the user's.
#include <filesystem>
#include <string>
#include <variant>

namespace veyra::platform {

inline constexpr const char* kBundleIdentifier = "com.korrin.vpn.client.desktop";

// The per-user app data directory: $XDG_DATA_HOME (or ~/.local/share) joined with the
// bundle identifier. Answers the reason as text when neither variable gives a place.
std::variant<std::filesystem::path, std::string> app_data_dir();

// The directory holding the running executable; shipped files are found relative to it.
std::filesystem::path resource_dir();

}  // namespace veyra::platform
