#include "platform/paths.hpp"

#include "platform/program_files.hpp"
#include "platform/windows/win_util.hpp"

#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <sddl.h>

#include <system_error>

namespace veyra::platform {

namespace {

std::variant<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id, const char* name) {
    PWSTR raw = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(hr)) {
        if (raw) ::CoTaskMemFree(raw);
        return std::string("the ") + name + " folder is unknown: " + win::error_text(static_cast<DWORD>(hr));
    }
    std::filesystem::path p(raw);
    ::CoTaskMemFree(raw);
    return p;
}

// Whether `owner` may be taken for the user's own: the user, or the Administrators group,
// which owns what an elevated run of the same user creates.
bool owned_by_user(PSID owner) {
    const std::string user = win::current_user_sid();
    wchar_t* text = nullptr;
    if (!owner || !::ConvertSidToStringSidW(owner, &text)) return false;
    const std::string sid = win::narrow(text);
    ::LocalFree(text);
    return (!user.empty() && sid == user) || sid == "S-1-5-32-544";
}

}  // namespace

std::variant<std::filesystem::path, std::string> app_data_dir() {
    auto base = known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
    if (auto* err = std::get_if<std::string>(&base)) return *err;
    return std::get<std::filesystem::path>(base) / kBundleIdentifier;
}

std::variant<WebViewDirs, std::string> web_view_dirs() {
    // The web view's data is kept per machine, not roamed: it holds caches beside the page's
    // storage, and it would only slow every sign-in.
    auto base = known_folder(FOLDERID_LocalAppData, "LocalAppData");
    if (auto* err = std::get_if<std::string>(&base)) return *err;
    const auto& local = std::get<std::filesystem::path>(base);
    const std::string name = std::string(kBundleIdentifier) + "-webview";
    return WebViewDirs{local / name, local / (name + "-cache")};
}

std::optional<std::string> create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return ec.message();
    }
    win::OwnerOnly security(true);
    if (!security.get()) return "no owner-only access list: " + win::error_text(security.error());
    if (!::CreateDirectoryW(dir.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return "could not create: " + win::error_text(::GetLastError());
    // Checked and changed through one handle that does not follow a link in the folder's
    // place: what is judged ours is what gets its access list changed.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, kFlags,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return "could not open: " + win::error_text(::GetLastError());
    win::UniqueHandle guard(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return win::error_text(::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::string("is a symbolic link");
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::string("is not a directory");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                 &current);
    if (rc != ERROR_SUCCESS) return "could not read its owner: " + win::error_text(rc);
    const bool ours = owned_by_user(owner);
    std::string owner_text;
    if (!ours) {
        wchar_t* text = nullptr;
        if (::ConvertSidToStringSidW(owner, &text)) {
            owner_text = win::narrow(text);
            ::LocalFree(text);
        }
    }
    ::LocalFree(current);
    if (!ours) return "belongs to another user (" + owner_text + ")";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(security.get(), &present, &dacl, &defaulted))
        return win::error_text(::GetLastError());
    // Asked for only now: another user's folder would refuse it, and must be told apart. A
    // second open by name, so it must be the very folder that was checked. Setting a list
    // reads the one there first, so the handle may read it too.
    win::UniqueHandle writable(win::or_null(
        ::CreateFileW(dir.c_str(), WRITE_DAC | READ_CONTROL | FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING,
                      kFlags, nullptr)));
    if (!writable) return "could not open to narrow its access: " + win::error_text(::GetLastError());
    BY_HANDLE_FILE_INFORMATION again{};
    if (!::GetFileInformationByHandle(writable.get(), &again) ||
        again.dwVolumeSerialNumber != info.dwVolumeSerialNumber || again.nFileIndexHigh != info.nFileIndexHigh ||
        again.nFileIndexLow != info.nFileIndexLow)
        return std::string("was replaced while it was checked");
    rc = ::SetSecurityInfo(writable.get(), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                           nullptr);
    if (rc != ERROR_SUCCESS) return "could not narrow its access: " + win::error_text(rc);
    return std::nullopt;
}

std::filesystem::path resource_dir() { return program_path().parent_path(); }

}  // namespace veyra::platform
