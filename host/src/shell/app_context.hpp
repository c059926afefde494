#pragma once
// The embedded application context: metadata, the main window's settings, the security
// policy and the front-end files. Built once at start-up, on a thread of its own.
#include "shell/app_metadata.hpp"
#include "shell/assets.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace veyra::shell {

struct WindowSettings {
    std::string_view label = "main";
    std::string_view title = "Veyra";
    int width = 780;
    int height = 620;
    bool centered = true;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = true;
    bool closable = true;
};

struct AppContext {
    AppMetadata meta;
    WindowSettings window;
    std::string csp;
    std::span<const EmbeddedAsset> assets;
    std::string start_url;
};

// Throws std::runtime_error when the front end has no index page or a file is damaged.
AppContext build_app_context(std::span<const EmbeddedAsset> assets, std::string_view domestic_base_url,
                             std::string_view bootstrap_base_url);

inline constexpr std::size_t kContextStackSize = 8u << 20;
inline constexpr std::string_view kContextThreadFailure = "unable to create thread with 8MiB stack";

}  // namespace veyra::shell
