#pragma once
// Where the program finds its own files and keeps the user's.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace veyra::platform {

inline constexpr const char* kBundleIdentifier = "com.korrin.vpn.client.desktop";

// The per-user app data directory joined with the bundle identifier: $XDG_DATA_HOME (or
// ~/.local/share) on Linux, the RoamingAppData known folder on Windows. Answers the reason as
// text when the system gives no place.
std::variant<std::filesystem::path, std::string> app_data_dir();

// Makes a directory (and any missing parents) that only the user can list: the app data
// directory holds secrets. One made here, or one of the user's own that is already there
// (made by an older version, or by another program with the umask's mode), ends as 0700 on
// Linux, and on Windows with a protected access list of one entry, the user's (which what is
// made inside inherits). Refused with the reason as text, and left as it is: a symbolic link
// in the directory's place, a directory another user owns, anything that is not a directory.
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

// A path as UTF-8 text, the form every text of the program takes; nullopt when it is not
// Unicode (on Linux bytes that are not UTF-8, on Windows an unpaired surrogate).
std::optional<std::string> utf8_text(const std::filesystem::path& path);

// A path as text for messages and arguments: its bytes as they are on Linux, UTF-8 on
// Windows (an unpaired surrogate replaced).
std::string path_text(const std::filesystem::path& path);

// The core's executable file name: `sing-box`, with `.exe` on Windows.
#ifdef _WIN32
inline constexpr const char* kCoreExecutableName = "sing-box.exe";
#else
inline constexpr const char* kCoreExecutableName = "sing-box";
#endif

// The core program beside the running executable.
std::filesystem::path core_executable();

}  // namespace veyra::platform
