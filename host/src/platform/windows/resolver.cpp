/*
 * Resolves a host and service to stream endpoints, blocking the calling thread until the system
 * answers. Winsock is started on first use, and either step's failure is reported in the result.
 */
#include "platform/resolver.hpp"

#include "platform/common/addrinfo_endpoints.hpp"
#include "platform/common/windows_rules.hpp"
#include "platform/windows/win_util.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace veyra::platform {

namespace {

// Winsock must be started before the first lookup; it stays started for the process's life.
bool winsock_ready() {
    // Concurrent first callers wait for this one start; a failure is remembered, not retried.
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

Resolution resolve_blocking(const std::string& host, const std::string& service) {
    Resolution r;
    if (!winsock_ready()) {
        r.failure = ResolveFailure::network;
        return r;
    }
    ADDRINFOW hints{};
    // Asks for IPv4 and IPv6 alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    const std::wstring whost = win::wide(host), wservice = win::wide(service);
    const int rc = ::GetAddrInfoW(whost.c_str(), wservice.c_str(), &hints, &list);
    if (rc != 0) {
        r.failure = winrules::resolve_failure(rc);
        return r;
    }
    // Must run before the list is freed, since it reads the list's nodes.
    r.endpoints = endpoints_of(list);
    ::FreeAddrInfoW(list);
    return r;
}

}  // namespace veyra::platform
