#pragma once
// The front-end files embedded in the executable, Brotli-compressed at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veyra::shell {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-….js"
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t size;  // after decompression
};

// The table written by the build's embedding step.
std::span<const EmbeddedAsset> embedded_assets();

// The content type a file is served with, from its extension.
std::string_view content_type_for(std::string_view path);

// The asset path an app-scheme URI asks for: query and fragment dropped, "/" and the empty
// path meaning "/index.html". Nothing for a URI of another scheme or host, or a path with
// "..", a backslash or percent escapes (no embedded file needs them).
std::optional<std::string> asset_path_of(std::string_view uri);

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Decompresses one asset; nothing when the data is damaged or its size is not the one
// recorded.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace veyra::shell
