#include "platform/rights_hints.hpp"

// On Windows TUN mode needs the whole program elevated.
namespace veyra::platform {

std::string early_exit_rights_hint(const std::filesystem::path&) {
    return " (запустите .exe от имени администратора — TUN-режиму нужны права)";
}

std::string rights_advice(const std::filesystem::path&) {
    return "Закройте Veyra, ПКМ по ярлыку → «Запуск от имени администратора».";
}

}  // namespace veyra::platform
