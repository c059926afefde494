/*
 * Copies the variable out of the C library's environment; one set to nothing gives an empty
 * string, not nullopt.
 */
#include "platform/common/environment.hpp"

#include <cstdlib>

namespace veyra::platform {

std::optional<std::string> environment_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace veyra::platform
