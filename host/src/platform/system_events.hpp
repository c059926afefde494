#pragma once
// The two moments that break tunnels, as the operating system tells of them: the machine
// resuming from sleep, and the default route (or the addresses of the interface carrying
// it) changing. Routes and addresses of the tunnel's own interface are left out.
//
// A Windows layer meets the same contract with the power-setting resume notification and
// the route and unicast-address change notifications of the IP helper.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyra::platform {

enum class SystemMoment {
    resumed,                  // the machine woke from sleep
    default_route_changed,    // a default route appeared, went or moved
    route_addresses_changed,  // an address of the interface carrying the default route changed
};

// Which notifications could be had; a reason text for each that could not.
struct SystemEventStatus {
    std::optional<std::string> sleep_unavailable;
    std::optional<std::string> routes_unavailable;
};

class SystemEventWatch {
public:
    // Both run on the watch's own thread; `on_ready` once, after set-up, before any moment.
    using MomentHandler = std::function<void(SystemMoment)>;
    using ReadyHandler = std::function<void(const SystemEventStatus&)>;

    virtual ~SystemEventWatch() = default;
};

// Starts watching at once and returns without waiting for the set-up. On Linux the system bus
// is the one the environment names (DBUS_SYSTEM_BUS_ADDRESS), else the standard one. Destroying
// the watch stops it; no handler runs after that.
std::unique_ptr<SystemEventWatch> watch_system_events(SystemEventWatch::MomentHandler on_moment,
                                                      SystemEventWatch::ReadyHandler on_ready);

}  // namespace veyra::platform
