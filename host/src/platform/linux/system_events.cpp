// Sleep and route notifications on Linux: logind's PrepareForSleep on the system bus (GIO's
// D-Bus client) and a route netlink socket, both served by one thread with a GLib main
// context of its own, so neither the window's main loop nor the command harness is involved.
#include "platform/system_events.hpp"

#include "platform/linux/netlink_routes.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace veyra::platform {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginPath = "/org/freedesktop/login1";

std::string take_error(GError* e) {
    std::string text = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

class LinuxSystemEventWatch final : public SystemEventWatch {
public:
    LinuxSystemEventWatch(MomentHandler on_moment, ReadyHandler on_ready)
        : on_moment_(std::move(on_moment)), on_ready_(std::move(on_ready)), ctx_(g_main_context_new()),
          loop_(g_main_loop_new(ctx_, FALSE)) {
        thread_ = std::thread([this] { run(); });
    }

    ~LinuxSystemEventWatch() override {
        stopping_ = true;
        // Queued on the watch's context, so it ends the loop even if set-up is still going on.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, ctx_);
        g_source_unref(quit);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }

private:
    void run() {
        g_main_context_push_thread_default(ctx_);
        SystemEventStatus status;
        status.sleep_unavailable = watch_sleep();
        status.routes_unavailable = watch_routes();
        if (!stopping_) on_ready_(status);
        g_main_loop_run(loop_);
        if (netlink_source_) {
            g_source_destroy(netlink_source_);
            g_source_unref(netlink_source_);
        }
        if (netlink_fd_ >= 0) ::close(netlink_fd_);
        if (bus_) {
            if (owner_watch_) g_bus_unwatch_name(owner_watch_);
            if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        // Lets the unsubscribe and unwatch callbacks that were queued run before the context goes.
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
    }

    void emit(SystemMoment m) {
        if (!stopping_) on_moment_(m);
    }

    // --- sleep -------------------------------------------------------------------------

    std::optional<std::string> watch_sleep() {
        GError* e = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
        if (!address) return "system bus: " + take_error(e);
        std::string where = address;
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        g_free(address);
        if (!bus_) return "system bus " + where + ": " + take_error(e);

        // Only the owner of the logind name may say the machine woke: the signal's sender is
        // checked against it, whatever the bus's own routing does.
        owner_watch_ = g_bus_watch_name_on_connection(
            bus_, kLogin, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
                static_cast<LinuxSystemEventWatch*>(self)->login_owner_ = owner;
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<LinuxSystemEventWatch*>(self)->login_owner_.clear();
            },
            this, nullptr);
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kLogin, kLoginManager, "PrepareForSleep", kLoginPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer self) { static_cast<LinuxSystemEventWatch*>(self)->on_prepare_for_sleep(sender, params); },
            this, nullptr);

        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetNameOwner",
                                                      g_variant_new("(s)", kLogin), G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
        if (!reply) {
            // Still subscribed: a logind started later is heard all the same.
            return "system bus " + where + ": " + kLogin + " is not there (" + take_error(e) + ")";
        }
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        login_owner_ = owner;
        g_variant_unref(reply);
        return std::nullopt;
    }

    void on_prepare_for_sleep(const gchar* sender, GVariant* params) {
        if (!sender || login_owner_.empty() || login_owner_ != sender) return;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
        gboolean going_to_sleep = TRUE;
        g_variant_get(params, "(b)", &going_to_sleep);
        if (!going_to_sleep) emit(SystemMoment::resumed);
    }

    // --- routes ------------------------------------------------------------------------

    std::optional<std::string> watch_routes() {
        auto fd = routes::open_notification_socket();
        if (auto* err = std::get_if<std::string>(&fd)) return *err;
        netlink_fd_ = std::get<int>(fd);
        // Subscribed before the dumps, so no change falls between them; a change seen twice
        // is no change the second time.
        auto current = routes::load_current();
        if (auto* err = std::get_if<std::string>(&current)) return *err;
        tracker_ = std::get<routes::RouteTracker>(std::move(current));

        netlink_source_ = g_unix_fd_source_new(netlink_fd_, G_IO_IN);
        g_source_set_callback(netlink_source_, reinterpret_cast<GSourceFunc>(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                  static_cast<LinuxSystemEventWatch*>(self)->read_routes();
                                  return G_SOURCE_CONTINUE;
                              }),
                              this, nullptr);
        g_source_attach(netlink_source_, ctx_);
        return std::nullopt;
    }

    void read_routes() {
        for (;;) {
            auto n = ::recv(netlink_fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ENOBUFS) {
                resync();
                continue;
            }
            if (n <= 0) return;
            for (const auto& m : routes::decode(buffer_.data(), static_cast<std::size_t>(n)))
                if (auto moment = tracker_.apply(m)) emit(*moment);
        }
    }

    // Notifications were lost: what changed meanwhile is read from a fresh dump.
    void resync() {
        auto current = routes::load_current();
        if (std::holds_alternative<std::string>(current)) return;
        if (auto moment = tracker_.replace_with(std::get<routes::RouteTracker>(std::move(current)))) emit(*moment);
    }

    MomentHandler on_moment_;
    ReadyHandler on_ready_;
    GMainContext* ctx_;
    GMainLoop* loop_;
    std::atomic<bool> stopping_{false};

    // Touched on the watch's thread only.
    GDBusConnection* bus_ = nullptr;
    guint owner_watch_ = 0;
    guint subscription_ = 0;
    std::string login_owner_;
    int netlink_fd_ = -1;
    GSource* netlink_source_ = nullptr;
    routes::RouteTracker tracker_;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);

    std::thread thread_;  // last: started once everything above exists
};

}  // namespace

std::unique_ptr<SystemEventWatch> watch_system_events(SystemEventWatch::MomentHandler on_moment,
                                                      SystemEventWatch::ReadyHandler on_ready) {
    return std::make_unique<LinuxSystemEventWatch>(std::move(on_moment), std::move(on_ready));
}

}  // namespace veyra::platform
