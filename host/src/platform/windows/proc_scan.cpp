/*
 * Lists the running processes whose image name passes the core-name rule and marks the one that
 * owns a given listening TCP port. A process snapshot supplies the candidates, and the system's
 * TCP tables supply the port's owner; the two are joined by process id. Failures here raise no
 * error: they show up as an empty list, an empty path or an unset mark.
 */
#include "platform/process.hpp"

#include "platform/common/windows_rules.hpp"
#include "platform/program_files.hpp"
#include "platform/paths.hpp"
#include "platform/windows/win_util.hpp"

// Both must come after windows.h (win_util.hpp) and winsock2 before iphlpapi.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace veyra::platform {

namespace {

std::string image_path(DWORD pid) {
    win::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return {};
    // Sized for the longest extended path; the call then sets size to the characters written,
    // without the terminator.
    std::wstring buf(32768, L'\0');
    DWORD size = static_cast<DWORD>(buf.size());
    if (!::QueryFullProcessImageNameW(h.get(), 0, buf.data(), &size)) return {};
    return win::narrow(std::wstring_view(buf.data(), size));
}

// The listening rows of one family's TCP table, with their owners.
template <class Table>
std::vector<winrules::TcpRow> listeners(ULONG family) {
    std::vector<unsigned char> buf;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // The first pass has size 0 and a null buffer, so it only learns the size; at most three
        // passes can read rows.
        buf.resize(size);
        rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                   TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    std::vector<winrules::TcpRow> rows;
    if (rc != NO_ERROR || buf.empty()) return rows;
    const auto* table = reinterpret_cast<const Table*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& r = table->table[i];
        // The port stays in network byte order as the table holds it: 8080 (0x1F90) appears here
        // as 0x901F, 36895.
        rows.push_back({r.dwState, r.dwLocalPort, r.dwOwningPid});
    }
    return rows;
}

std::optional<std::uint32_t> listening_port_owner(std::uint16_t port) {
    // The IPv6 table is read only when the IPv4 one yields no owner.
    if (auto owner = winrules::port_owner(listeners<MIB_TCPTABLE_OWNER_PID>(AF_INET), port)) return owner;
    return winrules::port_owner(listeners<MIB_TCP6TABLE_OWNER_PID>(AF_INET6), port);
}

}  // namespace

std::vector<CoreProcess> list_core_processes(std::uint16_t port) {
    std::vector<CoreProcess> out;
    win::UniqueHandle snapshot(win::or_null(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    if (!snapshot) return out;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (!winrules::is_core_image_name(win::narrow(entry.szExeFile))) continue;
        // The snapshot may hold a process that has ended since.
        if (!is_pid_alive(entry.th32ProcessID)) continue;
        out.push_back(CoreProcess{entry.th32ProcessID, false, image_path(entry.th32ProcessID)});
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    // Without a known owner, or with one outside this list, every owns_port stays false.
    if (auto owner = listening_port_owner(port))
        for (auto& c : out) c.owns_port = c.pid == *owner;
    return out;
}

std::string program_dir_text() {
    const auto& exe = program_path();
    if (exe.empty() || !exe.has_parent_path()) return {};
    return path_text(exe.parent_path());
}

}  // namespace veyra::platform
