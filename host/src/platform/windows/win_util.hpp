#pragma once
// What the Windows files of the seam share: UTF-16 at the system edge, the system's error
// texts, handles that close themselves, and the owner-only security descriptor.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace veyra::platform::win {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError's or a WSA one), without its line end.
std::string error_text(DWORD code);

struct HandleCloser {
    void operator()(HANDLE h) const noexcept {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A handle as the seam keeps it: null for none, whichever of the two "none" values came.
inline HANDLE or_null(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

// The current user's SID as text ("S-1-5-21-…"), or empty when the token cannot be read.
std::string current_user_sid();

// A security descriptor that leaves a new file or folder to the current user alone, ready
// for SECURITY_ATTRIBUTES; empty (get() null) when it could not be built.
class OwnerOnly {
public:
    explicit OwnerOnly(bool folder);
    ~OwnerOnly();
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    PSECURITY_DESCRIPTOR get() const { return sd_; }
    // Attributes for creating an object with this descriptor, not inheritable.
    SECURITY_ATTRIBUTES* attributes() { return sd_ ? &sa_ : nullptr; }
    // The error when it could not be built.
    DWORD error() const { return error_; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES sa_{};
    DWORD error_ = 0;
};

}  // namespace veyra::platform::win
