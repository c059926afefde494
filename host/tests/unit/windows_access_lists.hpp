#pragma once
// Reading back the access lists Windows keeps for files and folders, for the tests of what
// the host writes for the user alone.
#include "util/utf16.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace veyra::test {

inline std::string narrow(const std::wstring& w) { return utf16_to_utf8(std::u16string(w.begin(), w.end())); }

// The user this process runs as, in the descriptor language's form (S-1-5-…).
inline std::string user_sid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    ::CloseHandle(token);
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text);
    std::string sid = narrow(text);
    ::LocalFree(text);
    return sid;
}

// The access list of a file or folder, as the system's descriptor language gives it back.
inline std::string dacl_text(const std::filesystem::path& p) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &sd) != ERROR_SUCCESS)
        return "unreadable";
    wchar_t* text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr);
    std::string out = text ? narrow(text) : "unconvertible";
    if (text) ::LocalFree(text);
    ::LocalFree(sd);
    return out;
}

// Whom the allowing entries of an access list in the descriptor language name: SIDs, or the
// language's short names (SY for the system, WD for everyone).
inline std::set<std::string> allowed_trustees(const std::string& dacl) {
    std::set<std::string> out;
    for (auto open = dacl.find('('); open != std::string::npos; open = dacl.find('(', open + 1)) {
        const auto close = dacl.find(')', open);
        if (close == std::string::npos) break;
        const std::string entry = dacl.substr(open + 1, close - open - 1);
        if (entry.starts_with("A;")) out.insert(entry.substr(entry.rfind(';') + 1));
    }
    return out;
}

// Wine keeps access lists only where the file system can store them beside the file, and
// otherwise answers one made up from the Unix mode: the lists written cannot be read back.
inline bool access_lists_kept() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return !(ntdll && ::GetProcAddress(ntdll, "wine_get_version"));
}

}  // namespace veyra::test
