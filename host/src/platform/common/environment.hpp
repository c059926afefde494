#pragma once
// The environment a child starts with: the inherited one with the request's variables set.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veyra::platform {

// How the system compares variable names: Windows ignores the case of letters, POSIX does not.
enum class NameCase { sensitive, ignored };

// How this system compares variable names.
#ifdef _WIN32
inline constexpr NameCase kSystemNameCase = NameCase::ignored;
#else
inline constexpr NameCase kSystemNameCase = NameCase::sensitive;
#endif

// This process's variable `name` as UTF-8; nothing when it is not set. On Windows the value
// is read wide: the narrow copy the C library keeps is in the ANSI code page.
std::optional<std::string> environment_value(const char* name);

// Whether `a` and `b` name one variable.
bool same_variable(std::string_view a, std::string_view b, NameCase names);

// `inherited` entries ("NAME=value") with every variable named in `overrides` left out, then
// the overrides in their order, each name once (the last override of a name wins). A name
// runs to the first '=' after its first character, so Windows' hidden per-drive entries
// ("=C:=C:\dir") keep their whole name.
std::vector<std::string> merged_environment(const std::vector<std::string>& inherited,
                                            const std::vector<std::pair<std::string, std::string>>& overrides,
                                            NameCase names);

}  // namespace veyra::platform
