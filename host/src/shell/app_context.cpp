#include "shell/app_context.hpp"

#include "shell/csp.hpp"
#include "shell/links.hpp"

#include <stdexcept>

namespace veyra::shell {

AppContext build_app_context(std::span<const EmbeddedAsset> assets, std::string_view domestic_base_url,
                             std::string_view bootstrap_base_url) {
    const EmbeddedAsset* index = find_asset(assets, "/index.html");
    if (!index) throw std::runtime_error("the embedded front end has no index.html");
    // A damaged table would only show as a blank window later; find it now.
    for (const auto& a : assets)
        if (!decompress(a)) throw std::runtime_error("embedded file " + std::string(a.path) + " is damaged");
    AppContext ctx;
    ctx.csp = build_csp(domestic_base_url, bootstrap_base_url);
    ctx.assets = assets;
    ctx.start_url = std::string(kAppStartUrl);
    return ctx;
}

}  // namespace veyra::shell
