/*
 * Turns a host and a service into TCP endpoints through getaddrinfo, and puts a time limit on that
 * blocking call for coroutines. resolve_with_limit packs resolve_blocking into a job for the given
 * executor, and the Resolution it awaits holds either endpoints or the resolver's error codes.
 */
#include "probes/name_resolution.hpp"

#include "probes/limited_blocking.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace veyra::probes {

namespace asio = boost::asio;

Resolution resolve_blocking(const std::string& host, const std::string& service) {
    Resolution r;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for stream, datagram and
    // raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        r.gai_error = rc;
        if (rc == EAI_SYSTEM) r.sys_errno = errno;
        return r;
    }
    for (auto* ai = list; ai; ai = ai->ai_next) {
        asio::ip::tcp::endpoint ep;
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
            if (ai->ai_addrlen > ep.capacity()) continue;
            std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
            ep.resize(ai->ai_addrlen);
            r.endpoints.push_back(ep);
        }
    }
    ::freeaddrinfo(list);
    return r;
}

asio::awaitable<std::optional<Resolution>> resolve_with_limit(const asio::any_io_executor& blocking,
                                                              const std::string& host, const std::string& service,
                                                              std::chrono::steady_clock::duration limit) {
    // The job owns copies of both strings, so it does not depend on the caller's once the limit
    // has passed.
    auto job = [host, service] { return resolve_blocking(host, service); };
    auto wait = run_blocking_with_limit<Resolution>(blocking, limit, std::move(job));
    co_return co_await std::move(wait);
}

}  // namespace veyra::probes
