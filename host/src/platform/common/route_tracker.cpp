/*
 * Keeps the set of default routes that count and turns each decoded message into at most one
 * moment. apply() edits the sets one message at a time, while replace_with() swaps in a whole
 * fresh state. An interface's link message has to come before its routes, because a route is
 * passed over only once its interface is in tunnels_. A message that leaves the sets as they were
 * answers nothing.
 */
#include "platform/common/route_tracker.hpp"

namespace veyra::platform::routes {

bool RouteTracker::carries_default(int index) const {
    for (const auto& r : defaults_)
        if (std::get<2>(r) == index) return true;
    return false;
}

bool RouteTracker::drop_defaults_on(int index) {
    return std::erase_if(defaults_, [index](const DefaultRoute& r) { return std::get<2>(r) == index; }) > 0;
}

std::optional<SystemMoment> RouteTracker::replace_with(RouteTracker fresh) {
    // Compared before the move, which overwrites defaults_. Tunnels and addresses are taken over
    // too, but a difference in them alone makes no moment.
    const bool moved = fresh.defaults_ != defaults_;
    *this = std::move(fresh);
    if (moved) return SystemMoment::default_route_changed;
    return std::nullopt;
}

std::optional<SystemMoment> RouteTracker::apply(const Message& m) {
    using K = Message::Kind;
    switch (m.kind) {
        case K::link_new:
        case K::link_gone: {
            const auto& l = m.link;
            if (m.kind == K::link_new && l.tunnel) tunnels_.insert(l.index);
            else tunnels_.erase(l.index);
            // The kernel drops the IPv4 routes of an interface that goes down or away without
            // telling of each one.
            const bool gone = m.kind == K::link_gone || !l.up || l.tunnel;
            // A tunnel counts as gone, so routes accepted before its interface was known to be one
            // are dropped here.
            if (gone && drop_defaults_on(l.index)) return SystemMoment::default_route_changed;
            return std::nullopt;
        }
        case K::route_new:
        case K::route_gone: {
            const auto& r = m.route;
            // A prefix length of 0 is what makes a route a default one.
            if (r.dst_len != 0 || r.table != kMainTable || !r.unicast || tunnels_.contains(r.oif)) return std::nullopt;
            DefaultRoute key{r.family, r.priority, r.oif, r.gateway};
            bool changed = false;
            if (m.kind == K::route_gone) {
                changed = defaults_.erase(key) > 0;
            } else {
                // A replacing route can arrive without a route_gone for the one it displaces. With
                // (2, 100, 3, A) held, a replace carrying (2, 100, 3, B) erases the first and
                // inserts the second. When the key is already held, nothing is erased.
                if (r.replace && !defaults_.contains(key)) {
                    changed = std::erase_if(defaults_, [&](const DefaultRoute& d) {
                                  return std::get<0>(d) == r.family && std::get<1>(d) == r.priority;
                              }) > 0;
                }
                // The insert stands first so that it runs even when the erase above already set
                // `changed`.
                changed = defaults_.insert(key).second || changed;
            }
            if (changed) return SystemMoment::default_route_changed;
            return std::nullopt;
        }
        case K::address_new:
        case K::address_gone: {
            const auto& a = m.address;
            std::tuple key{a.index, a.family, a.bytes, a.prefix};
            // Recorded for interfaces without a default route too; an address announced again, as
            // on a lifetime renewal, inserts nothing and so is no change.
            const bool changed = m.kind == K::address_new ? addresses_.insert(key).second : addresses_.erase(key) > 0;
            if (changed && !tunnels_.contains(a.index) && carries_default(a.index))
                return SystemMoment::route_addresses_changed;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace veyra::platform::routes
