#pragma once
// The resolver's answer (a getaddrinfo list; the same shape on POSIX and Windows) as TCP
// endpoints, in its order; entries of other families are left out.
#include <boost/asio/ip/tcp.hpp>

#include <cstring>
#include <vector>

namespace veyra::platform {

template <class AddrInfo>
std::vector<boost::asio::ip::tcp::endpoint> endpoints_of(const AddrInfo* list) {
    std::vector<boost::asio::ip::tcp::endpoint> out;
    const int v4 = boost::asio::ip::tcp::v4().family();
    const int v6 = boost::asio::ip::tcp::v6().family();
    for (auto* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != v4 && ai->ai_family != v6) continue;
        boost::asio::ip::tcp::endpoint ep;
        if (ai->ai_addrlen > ep.capacity()) continue;
        std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
        ep.resize(ai->ai_addrlen);
        out.push_back(ep);
    }
    return out;
}

}  // namespace veyra::platform
