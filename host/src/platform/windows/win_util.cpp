/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into readable text, and builds
 * a security descriptor around the current user's SID. The SID is read from the process token,
 * shaped into descriptor text by winrules, and then parsed by the system into the form that
 * OwnerOnly holds until its destructor. Text buffers that the system allocates are copied into a
 * std::string before LocalFree releases them.
 */
#include "platform/windows/win_util.hpp"

#include "platform/common/windows_rules.hpp"
#include "util/utf16.hpp"

#include <sddl.h>

#include <vector>

namespace veyra::platform::win {

std::wstring wide(std::string_view utf8) {
    const auto u = utf8_to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
    return utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    // No arguments are passed, so inserts such as %1 have to be ignored; the system allocates the
    // buffer and stores its address in text.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n == 0 || !text) return "error " + std::to_string(code);
    std::wstring_view view(text, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.'))
        view.remove_suffix(1);
    std::string out = narrow(view);
    ::LocalFree(text);
    return out;
}

std::string current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    // The first call only learns the size. The SID read by the second points into buf, so buf must
    // live until the SID has become text.
    DWORD size = 0;
    ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buf(size);
    if (!::GetTokenInformation(raw, TokenUser, buf.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return {};
    std::string sid = narrow(text);
    ::LocalFree(text);
    return sid;
}

OwnerOnly::OwnerOnly(bool folder) {
    const std::string descriptor = winrules::owner_only_descriptor(current_user_sid(), folder);
    if (descriptor.empty()) {
        error_ = ERROR_INVALID_SID;
        return;
    }
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(descriptor).c_str(), SDDL_REVISION_1, &sd_,
                                                                 nullptr)) {
        error_ = ::GetLastError();
        // Null keeps the destructor from freeing anything and makes attributes() answer null.
        sd_ = nullptr;
        return;
    }
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = sd_;
    sa_.bInheritHandle = FALSE;
}

OwnerOnly::~OwnerOnly() {
    if (sd_) ::LocalFree(sd_);
}

}  // namespace veyra::platform::win
