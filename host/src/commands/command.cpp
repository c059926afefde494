/*
 * Turns one command's JSON arguments into typed values or an ArgError. Mandatory keys are looked
 * up through required(), then checked for their JSON kind. Refusals all end in fail(), which
 * throws, so the lines after a check may rely on it.
 */
#include "commands/command.hpp"

#include <string>

namespace veyra {

namespace json = boost::json;

void Args::fail(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command_).append("`: ").append(reason);
    throw ArgError(text);
}

const json::value& Args::required(std::string_view key) const {
    auto it = obj_.find(key);
    // Only absence is caught here. A key present with null passes and is refused by the caller's
    // type check.
    if (it == obj_.end()) {
        std::string reason = "command ";
        reason.append(command_).append(" missing required key ").append(key);
        fail(key, reason);
    }
    return it->value();
}

std::string Args::string(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_string()) fail(key, "invalid type: expected a string");
    return std::string(v.get_string());
}

std::optional<bool> Args::optional_bool(std::string_view key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->value().is_null()) return std::nullopt;
    if (!it->value().is_bool()) fail(key, "invalid type: expected a boolean");
    return it->value().get_bool();
}

std::uint16_t Args::port(std::string_view key) const {
    const auto& v = required(key);
    if (v.is_int64()) {
        auto n = v.get_int64();
        if (n < 0 || n > 65535) fail(key, "invalid value: integer `" + std::to_string(n) + "`, expected u16");
        return static_cast<std::uint16_t>(n);
    }
    // Boost.JSON's parser picks the unsigned kind only above the int64 maximum, so no range test
    // is needed. 80.0 is a double and falls through to the type error.
    if (v.is_uint64()) fail(key, "invalid value: integer `" + std::to_string(v.get_uint64()) + "`, expected u16");
    fail(key, "invalid type: expected an integer from 0 to 65535");
}

}  // namespace veyra
