#include "platform/common/environment.hpp"

#include "platform/windows/win_util.hpp"

#include <windows.h>

namespace veyra::platform {

std::optional<std::string> environment_value(const char* name) {
    const std::wstring wname = win::wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return std::string();  // set, and empty
        }
        // Too small: n is the size needed, its terminator included. It may grow again between calls.
        if (n >= value.size()) {
            value.assign(n, L'\0');
            continue;
        }
        value.resize(n);
        return win::narrow(value);
    }
}

}  // namespace veyra::platform
