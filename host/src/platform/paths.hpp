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

// Makes a directory (and any missing parents) that only the user can list: the app data
// directory holds secrets. One made here, or one of the user's own that is already there
// (made by an older version, or by another program with the umask's mode), ends as 0700.
// Refused with the reason as text, and left as it is: a symbolic link in the directory's
// place, a directory another user owns, anything that is not a directory.
std::optional<std::string> create_private_dir(const std::filesystem::path& dir);

// Where the web view keeps what it stores for the page (web storage, the HSTS list, media
// keys) and its caches: places of its own, so that the app data directory holds the host's
// files alone and nothing else creates it first with a mode others can read.
struct WebViewDirs {
    std::filesystem::path data;
    std::filesystem::path cache;
};
std::variant<WebViewDirs, std::string> web_view_dirs();

// The directory holding the running executable; shipped files are found relative to it.
std::filesystem::path resource_dir();

}  // namespace veyra::platform
