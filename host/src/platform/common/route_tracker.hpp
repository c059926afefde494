#pragma once
// What the system's route notifications mean for the tunnel: the default routes of the main
// table and the addresses of the interfaces that carry them, tunnel interfaces left out.
// Fed decoded messages (first the dumps, then live ones): netlink's on Linux, rows of the IP
// helper's tables on Windows, which has one table and gives every route the main one's
// number. Answers the moment a message makes, if any. Pure, so the rules are tested without
// a kernel.
#include "platform/system_events.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace veyra::platform::routes {

struct Link {
    int index = 0;
    bool up = false;
    bool tunnel = false;  // a TUN device (Linux) or a virtual adapter (Windows): the tunnel's own interface
};

struct Route {
    unsigned char family = 0;
    std::uint32_t table = 0;
    unsigned dst_len = 0;
    bool unicast = true;
    int oif = 0;
    std::string gateway;  // address bytes; empty for a route without a gateway
    std::uint32_t priority = 0;
    bool replace = false;  // the message replaces the route with the same family and priority
};

struct Address {
    int index = 0;
    unsigned char family = 0;
    std::string bytes;
    unsigned prefix = 0;
};

struct Message {
    enum class Kind { link_new, link_gone, route_new, route_gone, address_new, address_gone };
    Kind kind = Kind::link_new;
    Link link;
    Route route;
    Address address;
};

inline constexpr std::uint32_t kMainTable = 254;

class RouteTracker {
public:
    std::optional<SystemMoment> apply(const Message& m);
    // Takes the state of a fresh dump, read after notifications were lost or (on Windows)
    // after a default route changed: the default-route moment when its routes differ.
    std::optional<SystemMoment> replace_with(RouteTracker fresh);

    // (family, priority, interface, gateway) of every default route that counts.
    using DefaultRoute = std::tuple<unsigned char, std::uint32_t, int, std::string>;
    const std::set<DefaultRoute>& default_routes() const { return defaults_; }

private:
    bool carries_default(int index) const;
    bool drop_defaults_on(int index);

    std::set<int> tunnels_;
    std::set<DefaultRoute> defaults_;
    std::set<std::tuple<int, unsigned char, std::string, unsigned>> addresses_;
};

}  // namespace veyra::platform::routes
