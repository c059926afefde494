/*
 * Resolves a host and service with getaddrinfo, blocking the calling thread, and returns either
 * endpoints or one of a few failure kinds. Resolver codes are sorted first; only EAI_SYSTEM passes
 * on to the errno table.
 */
#include "platform/resolver.hpp"

#include "platform/common/addrinfo_endpoints.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

namespace veyra::platform {

namespace {

ResolveFailure failure_for_errno(int e) {
    switch (e) {
        case ECONNREFUSED: return ResolveFailure::refused;
        case ETIMEDOUT: return ResolveFailure::timeout;
        case ENOENT:
        case EINVAL: return ResolveFailure::dns;
        default: return ResolveFailure::network;
    }
}

// Every "no such name" or "cannot answer now" is a name problem.
ResolveFailure failure_for(int gai_error, int sys_errno) {
    switch (gai_error) {
        case EAI_SYSTEM: return failure_for_errno(sys_errno);
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_AGAIN:
        case EAI_FAIL:
        case EAI_ADDRFAMILY:
        case EAI_SERVICE: return ResolveFailure::dns;
        default: return ResolveFailure::network;
    }
}

}  // namespace

Resolution resolve_blocking(const std::string& host, const std::string& service) {
    Resolution r;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the same address would come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // errno has a meaning here only with EAI_SYSTEM, and must be read before another call can
        // change it.
        r.failure = failure_for(rc, rc == EAI_SYSTEM ? errno : 0);
        return r;
    }
    r.endpoints = endpoints_of(list);
    ::freeaddrinfo(list);
    return r;
}

}  // namespace veyra::platform
