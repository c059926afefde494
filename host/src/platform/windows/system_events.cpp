// Sleep and route notifications on Windows: the suspend-resume notification (a callback, so no
// window is needed) and the IP helper's route and unicast-address change notifications. The
// system calls all three on threads of its own; they only queue what they saw, and one thread
// of the watch's own reads the tables and tells the handlers.
#include "platform/system_events.hpp"

#include "platform/common/route_tracker.hpp"
#include "platform/common/windows_rules.hpp"
#include "platform/windows/win_util.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

namespace veyra::platform {

namespace {

// DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS and its flag, which not every SDK's headers carry.
struct SuspendResumeSubscription {
    ULONG(CALLBACK* callback)(PVOID context, ULONG type, PVOID setting);
    PVOID context;
};
constexpr DWORD kNotifyByCallback = 2;

std::string address_bytes(const SOCKADDR_INET& a) {
    if (a.si_family == AF_INET) return std::string(reinterpret_cast<const char*>(&a.Ipv4.sin_addr), 4);
    if (a.si_family == AF_INET6) return std::string(reinterpret_cast<const char*>(&a.Ipv6.sin6_addr), 16);
    return {};
}

routes::Message route_message(const MIB_IPFORWARD_ROW2& r) {
    routes::Message m;
    m.kind = routes::Message::Kind::route_new;
    m.route.family = static_cast<unsigned char>(r.DestinationPrefix.Prefix.si_family);
    // Windows has one routing table.
    m.route.table = routes::kMainTable;
    m.route.dst_len = r.DestinationPrefix.PrefixLength;
    m.route.oif = static_cast<int>(r.InterfaceIndex);
    m.route.priority = r.Metric;
    // An on-link route has an unspecified next hop: no gateway.
    const std::string gateway = address_bytes(r.NextHop);
    if (gateway.find_first_not_of('\0') != std::string::npos) m.route.gateway = gateway;
    return m;
}

routes::Message address_message(const MIB_UNICASTIPADDRESS_ROW& r, bool added) {
    routes::Message m;
    m.kind = added ? routes::Message::Kind::address_new : routes::Message::Kind::address_gone;
    m.address.index = static_cast<int>(r.InterfaceIndex);
    m.address.family = static_cast<unsigned char>(r.Address.si_family);
    m.address.bytes = address_bytes(r.Address);
    m.address.prefix = r.OnLinkPrefixLength;
    return m;
}

// A tracker filled from the interfaces, routes and addresses as they are now.
std::variant<routes::RouteTracker, std::string> load_current() {
    routes::RouteTracker tracker;
    // Interfaces first: the tunnel's must be known before its routes are read.
    MIB_IF_TABLE2* links = nullptr;
    if (DWORD rc = ::GetIfTable2(&links); rc != NO_ERROR) return "interface table: " + win::error_text(rc);
    for (ULONG i = 0; i < links->NumEntries; ++i) {
        const auto& l = links->Table[i];
        routes::Message m;
        m.kind = routes::Message::Kind::link_new;
        m.link.index = static_cast<int>(l.InterfaceIndex);
        m.link.up = l.OperStatus == IfOperStatusUp;
        m.link.tunnel = winrules::is_tunnel_interface_type(l.Type);
        tracker.apply(m);
    }
    ::FreeMibTable(links);
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (DWORD rc = ::GetIpForwardTable2(AF_UNSPEC, &table); rc != NO_ERROR) return "route table: " + win::error_text(rc);
    for (ULONG i = 0; i < table->NumEntries; ++i) tracker.apply(route_message(table->Table[i]));
    ::FreeMibTable(table);
    MIB_UNICASTIPADDRESS_TABLE* addresses = nullptr;
    if (DWORD rc = ::GetUnicastIpAddressTable(AF_UNSPEC, &addresses); rc != NO_ERROR)
        return "address table: " + win::error_text(rc);
    for (ULONG i = 0; i < addresses->NumEntries; ++i) tracker.apply(address_message(addresses->Table[i], true));
    ::FreeMibTable(addresses);
    return tracker;
}

class WindowsSystemEventWatch final : public SystemEventWatch {
public:
    WindowsSystemEventWatch(MomentHandler on_moment, ReadyHandler on_ready)
        : on_moment_(std::move(on_moment)), on_ready_(std::move(on_ready)) {
        thread_ = std::thread([this] { run(); });
    }

    ~WindowsSystemEventWatch() override {
        {
            std::lock_guard lk(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    // What a notification saw: the machine woke, a default route changed, or an address came
    // or went.
    struct Resumed {};
    struct RoutesChanged {};
    using Event = std::variant<Resumed, RoutesChanged, routes::Message>;

    void push(Event e) {
        {
            std::lock_guard lk(mutex_);
            queue_.push_back(std::move(e));
        }
        wake_.notify_all();
    }

    void run() {
        SystemEventStatus status;
        status.sleep_unavailable = watch_sleep();
        status.routes_unavailable = watch_routes();
        if (!stopped()) on_ready_(status);
        for (;;) {
            std::deque<Event> batch;
            {
                std::unique_lock lk(mutex_);
                wake_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) break;
                batch.swap(queue_);
            }
            handle(batch);
        }
        // Each returns once no callback of its registration is running any more.
        if (address_notification_) ::CancelMibChangeNotify2(address_notification_);
        if (route_notification_) ::CancelMibChangeNotify2(route_notification_);
        if (power_notification_) ::UnregisterSuspendResumeNotification(power_notification_);
    }

    void handle(const std::deque<Event>& batch) {
        bool routes_changed = false;
        for (const auto& e : batch) {
            if (std::holds_alternative<Resumed>(e)) emit(SystemMoment::resumed);
            else if (std::holds_alternative<RoutesChanged>(e)) routes_changed = true;
            else if (routes_ready_)
                if (auto moment = tracker_.apply(std::get<routes::Message>(e))) emit(*moment);
        }
        // The table is read once for however many changes came together.
        if (routes_changed && routes_ready_) {
            auto current = load_current();
            if (auto* fresh = std::get_if<routes::RouteTracker>(&current))
                if (auto moment = tracker_.replace_with(std::move(*fresh))) emit(*moment);
        }
    }

    bool stopped() {
        std::lock_guard lk(mutex_);
        return stopping_;
    }

    void emit(SystemMoment m) {
        if (!stopped()) on_moment_(m);
    }

    // --- sleep -------------------------------------------------------------------------

    std::optional<std::string> watch_sleep() {
        subscription_.callback = [](PVOID self, ULONG type, PVOID) -> ULONG {
            // Sent on every wake, whether or not a user is there to see it.
            if (type == PBT_APMRESUMEAUTOMATIC) static_cast<WindowsSystemEventWatch*>(self)->push(Resumed{});
            return ERROR_SUCCESS;
        };
        subscription_.context = this;
        power_notification_ = ::RegisterSuspendResumeNotification(&subscription_, kNotifyByCallback);
        if (!power_notification_) return "suspend-resume notification: " + win::error_text(::GetLastError());
        return std::nullopt;
    }

    // --- routes ------------------------------------------------------------------------

    std::optional<std::string> watch_routes() {
        // Subscribed before the tables are read, so no change falls between them; a change seen
        // twice is no change the second time.
        DWORD rc = ::NotifyRouteChange2(
            AF_UNSPEC,
            [](PVOID self, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE) {
                if (!row || row->DestinationPrefix.PrefixLength == 0)
                    static_cast<WindowsSystemEventWatch*>(self)->push(RoutesChanged{});
            },
            this, FALSE, &route_notification_);
        if (rc != NO_ERROR) return "route notification: " + win::error_text(rc);
        rc = ::NotifyUnicastIpAddressChange(
            AF_UNSPEC,
            [](PVOID self, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE type) {
                // Parameter changes (a lease's lifetimes renewed) are no new address.
                if (!row || (type != MibAddInstance && type != MibDeleteInstance)) return;
                static_cast<WindowsSystemEventWatch*>(self)->push(address_message(*row, type == MibAddInstance));
            },
            this, FALSE, &address_notification_);
        if (rc != NO_ERROR) return "address notification: " + win::error_text(rc);
        auto current = load_current();
        if (auto* err = std::get_if<std::string>(&current)) return *err;
        tracker_ = std::get<routes::RouteTracker>(std::move(current));
        routes_ready_ = true;
        return std::nullopt;
    }

    MomentHandler on_moment_;
    ReadyHandler on_ready_;
    std::thread thread_;  // started in the constructor's body, once every member exists

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;     // guarded by mutex_
    std::deque<Event> queue_;   // guarded by mutex_

    // Touched on the watch's thread only (the registrations' callbacks only push).
    SuspendResumeSubscription subscription_{};
    HPOWERNOTIFY power_notification_ = nullptr;
    HANDLE route_notification_ = nullptr;
    HANDLE address_notification_ = nullptr;
    routes::RouteTracker tracker_;
    bool routes_ready_ = false;
};

}  // namespace

std::unique_ptr<SystemEventWatch> watch_system_events(SystemEventWatch::MomentHandler on_moment,
                                                      SystemEventWatch::ReadyHandler on_ready) {
    return std::make_unique<WindowsSystemEventWatch>(std::move(on_moment), std::move(on_ready));
}

}  // namespace veyra::platform
