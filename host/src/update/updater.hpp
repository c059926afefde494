#pragma once
// The updater facility: asks the update endpoints in order whether a newer version exists,
// and on request downloads its package, checks the signature, and swaps it in for the
// program directory. Nothing downloaded touches the program directory before it checks out.
#include "update/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veyra::update {

struct UpdaterConfig {
    std::vector<std::string> base_urls;  // tried in this order
    std::string public_key;              // the setting: base64 of the two key lines
    std::string current_version;
    std::string target;                  // "linux", "windows"
    std::string arch;                    // "x86_64"
    std::filesystem::path program;       // the running executable, in the program directory
    std::filesystem::path scratch_dir;   // where a package waits for its check
    std::uint64_t max_package_bytes = 512ull << 20;
};

// From the build's settings; test builds let VEYRA_TEST_UPDATE_BASE_URLS (comma-separated)
// stand in for the two backend base URLs.
UpdaterConfig default_updater_config(std::string_view current_version);

struct UpdateFound {
    std::uint64_t rid = 0;  // the handle the page passes back to install it
    std::string current_version;
    Release release;
};

struct Progress {
    enum class Kind { started, chunk, finished };
    Kind kind = Kind::started;
    std::optional<std::uint64_t> total;  // started: the announced length
    std::uint64_t chunk = 0;             // chunk: its length
};

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    // No update (nullopt), the update found, or why no endpoint could answer.
    std::variant<std::optional<UpdateFound>, std::string> check();

    // Installs the update of handle `rid`; nullopt when the new version is in place.
    std::optional<std::string> download_and_install(std::uint64_t rid, const std::function<void(const Progress&)>& progress);

    const UpdaterConfig& config() const { return config_; }

private:
    std::optional<std::string> download_verified(const Release& release, const std::filesystem::path& file,
                                                 const std::function<void(const Progress&)>& progress);

    UpdaterConfig config_;
    std::mutex mutex_;
    std::optional<UpdateFound> pending_;
    std::uint64_t next_rid_ = 0;
    bool installing_ = false;
};

// The JSON the page receives for a found update.
boost::json::value update_found_json(const UpdateFound& found);

}  // namespace veyra::update
