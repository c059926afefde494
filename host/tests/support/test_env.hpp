#pragma once
// Setting and removing the process's environment variables in tests, on every system.
#include <cstdlib>

namespace veyra::test {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// On Windows an empty value removes the variable.
inline void unset_env(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace veyra::test
