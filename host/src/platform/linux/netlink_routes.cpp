/*
 * Talks rtnetlink: turns raw kernel messages into the tracker's Message values. Live notifications
 * go through decode(), and dumps go through dump(), which applies each message to a tracker; both
 * rely on decode_one(). load_current() uses a blocking socket of its own and runs three dumps in a
 * fixed order, apart from the non-blocking notification socket.
 */
#include "platform/linux/netlink_routes.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veyra::platform::routes {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The fixed part after the netlink header, or null when the message is too short to hold it. For
// ifinfomsg that takes 16 + 16 = 32 bytes.
template <class T>
const T* body(const nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(T))) return nullptr;
    return static_cast<const T*>(NLMSG_DATA(h));
}

// Calls f(type, payload, length) for each attribute that follows the fixed part `T`.
template <class T, class F>
void each_attribute(const nlmsghdr* h, F f) {
    // The bytes left after the fixed part; callers check body<T>() first. An address message of 40
    // bytes leaves 40 - 24 = 16, room for two IPv4 attributes of 8 bytes each. RTA_NEXT lowers len
    // as it advances.
    int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(T)));
    auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(T)));
    for (; RTA_OK(a, len); a = RTA_NEXT(a, len))
        f(a->rta_type, static_cast<const char*>(RTA_DATA(a)), static_cast<std::size_t>(RTA_PAYLOAD(a)));
}

// Copied rather than cast, so alignment does not matter; a payload too short gives 0.
std::uint32_t u32(const char* p, std::size_t n) {
    std::uint32_t v = 0;
    if (n >= sizeof v) std::memcpy(&v, p, sizeof v);
    return v;
}

// The payload of IFLA_LINKINFO is itself a list of attributes, walked here the same way.
bool is_tun_kind(const char* p, std::size_t n) {
    int len = static_cast<int>(n);
    for (auto* a = reinterpret_cast<const rtattr*>(p); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type != IFLA_INFO_KIND) continue;
        // The payload is the kind's name followed by its NUL.
        const auto* name = static_cast<const char*>(RTA_DATA(a));
        // strnlen keeps the read inside the payload even if the NUL is absent. The whole name must
        // match, not just its start.
        return std::string_view(name, ::strnlen(name, RTA_PAYLOAD(a))) == "tun";
    }
    return false;
}

// Answers nothing for other message types and for ones cut short, which callers then skip.
std::optional<Message> decode_one(const nlmsghdr* h) {
    Message m;
    switch (h->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            auto* i = body<ifinfomsg>(h);
            if (!i) return std::nullopt;
            m.kind = h->nlmsg_type == RTM_NEWLINK ? Message::Kind::link_new : Message::Kind::link_gone;
            m.link.index = i->ifi_index;
            // IFF_UP is the administrative state: an unplugged cable alone does not clear it.
            m.link.up = (i->ifi_flags & IFF_UP) != 0;
            each_attribute<ifinfomsg>(h, [&](unsigned short type, const char* p, std::size_t n) {
                if (type == IFLA_LINKINFO) m.link.tunnel = is_tun_kind(p, n);
            });
            return m;
        }
        case RTM_NEWROUTE:
        case RTM_DELROUTE: {
            auto* r = body<rtmsg>(h);
            if (!r) return std::nullopt;
            m.kind = h->nlmsg_type == RTM_NEWROUTE ? Message::Kind::route_new : Message::Kind::route_gone;
            m.route.family = r->rtm_family;
            // This header field is a single byte. A table number such as 1000 does not fit, so
            // RTA_TABLE, when present, overrides it below.
            m.route.table = r->rtm_table;
            m.route.dst_len = r->rtm_dst_len;
            m.route.unicast = r->rtm_type == RTN_UNICAST;
            m.route.replace = (h->nlmsg_flags & NLM_F_REPLACE) != 0;
            // Attributes that are absent leave the defaults: priority 0 and an empty gateway.
            each_attribute<rtmsg>(h, [&](unsigned short type, const char* p, std::size_t n) {
                if (type == RTA_OIF) m.route.oif = static_cast<int>(u32(p, n));
                else if (type == RTA_GATEWAY) m.route.gateway.assign(p, n);
                else if (type == RTA_PRIORITY) m.route.priority = u32(p, n);
                else if (type == RTA_TABLE) m.route.table = u32(p, n);
            });
            return m;
        }
        case RTM_NEWADDR:
        case RTM_DELADDR: {
            auto* a = body<ifaddrmsg>(h);
            if (!a) return std::nullopt;
            m.kind = h->nlmsg_type == RTM_NEWADDR ? Message::Kind::address_new : Message::Kind::address_gone;
            m.address.index = static_cast<int>(a->ifa_index);
            m.address.family = a->ifa_family;
            m.address.prefix = a->ifa_prefixlen;
            // Both are collected first, since the choice needs to know whether IFA_LOCAL came at
            // all.
            std::string local, address;
            each_attribute<ifaddrmsg>(h, [&](unsigned short type, const char* p, std::size_t n) {
                if (type == IFA_LOCAL) local.assign(p, n);
                else if (type == IFA_ADDRESS) address.assign(p, n);
            });
            // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL our own.
            // IPv6 addresses usually come with IFA_ADDRESS alone.
            m.address.bytes = local.empty() ? address : local;
            return m;
        }
        default:
            return std::nullopt;
    }
}

// Sends one dump request and feeds every answer to the tracker; answers an error text.
std::optional<std::string> dump(int fd, unsigned short type, RouteTracker& tracker, std::uint32_t seq) {
    // Each request carries its own kind's header, all zero: every family, every interface.
    const std::size_t body = type == RTM_GETLINK    ? sizeof(ifinfomsg)
                             : type == RTM_GETADDR ? sizeof(ifaddrmsg)
                                                   : sizeof(rtmsg);
    std::vector<char> req(NLMSG_SPACE(body), 0);
    auto* h = reinterpret_cast<nlmsghdr*>(req.data());
    // Header plus body: 32 bytes for links, 28 for routes, 24 for addresses.
    h->nlmsg_len = NLMSG_LENGTH(body);
    h->nlmsg_type = type;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    h->nlmsg_seq = seq;
    if (::send(fd, req.data(), h->nlmsg_len, 0) < 0) return errno_text("netlink dump request");
    std::vector<char> buf(64 * 1024);
    // A dump can span several datagrams, so reading goes on until NLMSG_DONE or an error. This
    // needs a blocking socket: on a non-blocking one, EAGAIN would end the dump as a failure.
    for (;;) {
        auto n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_text("netlink dump");
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            // Only answers to this request count.
            if (h->nlmsg_seq != seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) return std::nullopt;
            if (h->nlmsg_type == NLMSG_ERROR) return "netlink dump: refused";
            // The moment apply() answers is dropped, as the tracker is only being filled.
            if (auto m = decode_one(h)) tracker.apply(*m);
        }
    }
}

}  // namespace

// `data` must be aligned for nlmsghdr. The walk stops at a message whose stated length runs past
// the end.
std::vector<Message> decode(const char* data, std::size_t size) {
    std::vector<Message> out;
    int len = static_cast<int>(size);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
        if (auto m = decode_one(h)) out.push_back(std::move(*m));
    return out;
}

// The caller owns the descriptor it gets and has to close it.
std::variant<int, std::string> open_notification_socket() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return errno_text("netlink socket");
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // Binding to these groups is what subscribes the socket.
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // The text is made before close(), which may change errno.
        auto err = errno_text("netlink bind");
        ::close(fd);
        return err;
    }
    return fd;
}

std::variant<RouteTracker, std::string> load_current() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return errno_text("netlink socket");
    RouteTracker tracker;
    std::optional<std::string> err;
    // Links first: the tunnel interfaces must be known before their routes are read.
    const unsigned short order[] = {RTM_GETLINK, RTM_GETROUTE, RTM_GETADDR};
    std::uint32_t seq = 1;
    for (auto type : order)
        if (!err) err = dump(fd, type, tracker, seq++);
    ::close(fd);
    if (err) return *err;
    return tracker;
}

}  // namespace veyra::platform::routes
