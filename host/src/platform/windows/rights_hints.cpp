/*
 * Supplies the Russian texts that tell the user to run the program as administrator; the path
 * arguments are ignored, as the advice is the same for any file.
 */
#include "platform/rights_hints.hpp"

// On Windows TUN mode needs the whole program elevated.
namespace veyra::platform {

std::string early_exit_rights_hint(const std::filesystem::path&) {
    return " (запустите .exe от имени администратора — TUN-режиму нужны права)";
}

// Never refuses, so missing rights do not block a start at this check.
std::optional<std::string> core_start_refusal(const std::filesystem::path&) { return std::nullopt; }

std::string rights_advice(const std::filesystem::path&) {
    return "Закройте Veyra, ПКМ по ярлыку → «Запуск от имени администратора».";
}

std::string error_panel_rights_hint(const std::filesystem::path&) {
    return "Если в сообщении упомянуты «permission/denied» — закрой Veyra, ПКМ по ярлыку или .exe → «Запуск от "
           "имени администратора». TUN-режим без админ-прав не стартует.";
}

}  // namespace veyra::platform
