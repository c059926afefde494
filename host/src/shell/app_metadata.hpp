#pragma once
// The application's metadata, as the desktop and the front end see it.
#include "platform/paths.hpp"

#include <string_view>

namespace veyra::shell {

struct AppMetadata {
    std::string_view product_name = "Veyra";
    std::string_view version = "1.8.0";
    std::string_view identifier = platform::kBundleIdentifier;
    std::string_view package_name = "korrin-vpn-desktop";
    std::string_view description = "Veyra — клиент защищённого подключения";
};

inline constexpr AppMetadata kAppMetadata{};

}  // namespace veyra::shell
