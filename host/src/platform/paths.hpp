#pragma once
// Where the program finds its own files and keeps the user's.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace veyra::platform {

inline constexpr const char* kBundleIdentifier = "com.korrin.vpn.client.desktop";

// The per-user app data directory: $XDG_DATA_HOME (or ~/.local/share) joined with the
// bundle identifier. Answers the reason as text when neither variable gives a place.
std::variant<std::filesystem::path, std::string> app_data_dir();

// Creates the app data directory (and any missing parents) when it is not there yet. It
// holds secrets, so a directory made here is readable by the user alone (0700); one that
// already exists is left as it is. Answers the reason as text on failure.
std::optional<std::string> create_private_dir(const std::filesystem::path& dir);

// The directory holding the running executable; shipped files are found relative to it.
std::filesystem::path resource_dir();

}  // namespace veyra::platform
