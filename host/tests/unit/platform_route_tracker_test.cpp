#include "platform/common/route_tracker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veyra::platform::routes {
namespace {

using K = Message::Kind;
using M = SystemMoment;

constexpr unsigned char kV4 = 2, kV6 = 10;

Message link(K kind, int index, bool up = true, bool tunnel = false) {
    Message m;
    m.kind = kind;
    m.link = {index, up, tunnel};
    return m;
}
Message route(K kind, int oif, std::string gw, std::uint32_t prio = 0, bool replace = false,
              unsigned dst_len = 0, std::uint32_t table = kMainTable, unsigned char family = kV4) {
    Message m;
    m.kind = kind;
    m.route.family = family;
    m.route.table = table;
    m.route.dst_len = dst_len;
    m.route.oif = oif;
    m.route.gateway = std::move(gw);
    m.route.priority = prio;
    m.route.replace = replace;
    return m;
}
Message address(K kind, int index, std::string bytes) {
    Message m;
    m.kind = kind;
    m.address = {index, kV4, std::move(bytes), 24};
    return m;
}

// The machine the steps start from: a LAN interface (2) with a default route through gateway
// "A", a second interface (3), a tunnel interface (9).
RouteTracker lan() {
    RouteTracker t;
    for (auto& m : {link(K::link_new, 2), link(K::link_new, 3), link(K::link_new, 9, true, true),
                    route(K::route_new, 2, "A"), address(K::address_new, 2, "a1")})
        t.apply(m);
    return t;
}

struct Step {
    Message message;
    std::optional<M> moment;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

class Tracker : public testing::TestWithParam<Case> {};

TEST_P(Tracker, Moments) {
    auto t = lan();
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(t.apply(steps[i].message), steps[i].moment) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tracker,
    testing::Values(
        Case{"gateway_replaced", {{route(K::route_new, 2, "B", 0, true), M::default_route_changed},
                                  // the old route went with the replacement: taking it away again is no news
                                  {route(K::route_gone, 2, "A"), std::nullopt}}},
        Case{"same_route_replaced_again", {{route(K::route_new, 2, "A", 0, true), std::nullopt}}},
        Case{"default_moves_to_another_interface",
             {{route(K::route_new, 3, "C", 0, true), M::default_route_changed},
              {address(K::address_new, 2, "a2"), std::nullopt},  // no longer the carrier
              {address(K::address_new, 3, "c1"), M::route_addresses_changed}}},
        Case{"second_default_with_another_metric_then_gone",
             {{route(K::route_new, 3, "C", 600), M::default_route_changed},
              {route(K::route_gone, 3, "C", 600), M::default_route_changed},
              {route(K::route_gone, 3, "C", 600), std::nullopt}}},
        Case{"not_a_default_route_or_not_the_main_table",
             {{route(K::route_new, 2, "B", 0, false, 16), std::nullopt},
              {route(K::route_new, 2, "B", 0, false, 0, 2022), std::nullopt}}},
        Case{"ipv6_default_counts_too", {{route(K::route_new, 2, "fe80::1", 1024, false, 0, kMainTable, kV6),
                                          M::default_route_changed}}},
        Case{"addresses_of_the_carrier",
             {{address(K::address_new, 2, "a2"), M::route_addresses_changed},
              {address(K::address_new, 2, "a2"), std::nullopt},  // a lifetime refresh of a known address
              {address(K::address_gone, 2, "a1"), M::route_addresses_changed},
              {address(K::address_new, 3, "c1"), std::nullopt}}},
        Case{"the_tunnels_own_routes_and_addresses",
             {{route(K::route_new, 9, "", 0, true), std::nullopt},
              {address(K::address_new, 9, "t1"), std::nullopt},
              {route(K::route_gone, 9, ""), std::nullopt}}},
        Case{"carrier_goes_down_and_its_routes_silently_with_it",
             {{link(K::link_new, 2, false), M::default_route_changed},
              {link(K::link_new, 2, true), std::nullopt},
              {route(K::route_new, 2, "A"), M::default_route_changed}}},
        Case{"carrier_removed", {{link(K::link_gone, 2), M::default_route_changed}}},
        Case{"another_interface_goes_down", {{link(K::link_new, 3, false), std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh dump taken in place of the tracked state (after lost notifications, or on Windows
// after each default-route notification) tells of a change exactly when the defaults differ.
TEST(TrackerResync, DefaultRoutesOfTheFreshDumpDecide) {
    auto same = lan();
    same.apply(address(K::address_new, 3, "c1"));  // other addresses are no route change
    EXPECT_EQ(lan().replace_with(same), std::nullopt);

    auto moved = lan();
    moved.apply(route(K::route_new, 3, "C", 0, true));
    auto t = lan();
    EXPECT_EQ(t.replace_with(moved), M::default_route_changed);
    // What the fresh dump knew is now the tracker's: the new carrier's addresses count.
    EXPECT_EQ(t.apply(address(K::address_new, 3, "c2")), M::route_addresses_changed);
    EXPECT_EQ(t.apply(address(K::address_new, 2, "a2")), std::nullopt);

    RouteTracker empty;
    auto u = lan();
    EXPECT_EQ(u.replace_with(empty), M::default_route_changed);
}

}  // namespace
}  // namespace veyra::platform::routes
