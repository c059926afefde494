#include "platform/rights_hints.hpp"

// On Linux no one runs the window as root: the core alone needs CAP_NET_ADMIN, which the
// package's post-install step gives it, or setcap by hand for an unpacked archive.
namespace veyra::platform {

std::string early_exit_rights_hint(const std::filesystem::path& core) {
    return " (ядру нужно право cap_net_admin — установите Veyra из пакета или выполните: sudo setcap "
           "cap_net_admin+ep " +
           core.string() + ")";
}

std::string rights_advice(const std::filesystem::path& core) {
    return "Дайте ядру право cap_net_admin: установите Veyra из пакета .deb или выполните "
           "«sudo setcap cap_net_admin+ep " +
           core.string() + "», затем перезапустите Veyra.";
}

std::string error_panel_rights_hint(const std::filesystem::path& core) {
    return "Если в сообщении упомянуты «permission/denied» — ядру не хватает права cap_net_admin: установите "
           "Veyra из пакета .deb или выполните «sudo setcap cap_net_admin+ep " +
           core.string() + "». TUN-режим без этого права не стартует.";
}

}  // namespace veyra::platform
