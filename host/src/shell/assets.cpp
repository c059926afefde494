/*
 * Leads from a request's URI to the bytes of an embedded file. asset_path_of reduces the URI to a
 * table path, find_asset matches that path exactly, and decompress restores the content. Nothing
 * is cached, so each decompress call decodes anew.
 */
#include "shell/assets.hpp"

#include "shell/links.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace veyra::shell {

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and
    // the slash at 5, so the file has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

std::optional<std::string> asset_path_of(std::string_view uri) {
    if (!is_app_uri(uri)) return std::nullopt;
    std::string_view rest = uri.substr(kAppOrigin.size());
    // Without "?" or "#" the search gives npos, and substr then keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty() || rest == "/") return std::string("/index.html");
    if (rest.find("..") != std::string_view::npos || rest.find('\\') != std::string_view::npos ||
        rest.find('%') != std::string_view::npos || rest.find("//") != std::string_view::npos)
        return std::nullopt;
    return std::string(rest);
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    // The result points into the table's own storage and is valid only as long as that is.
    for (const auto& a : table)
        if (a.path == path) return &a;
    return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = asset.size;
    // `decoded` goes in as the buffer's capacity and comes out as the bytes written. Longer
    // content fails in the decoder; shorter content is caught by the size comparison.
    auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
    return out;
}

}  // namespace veyra::shell
