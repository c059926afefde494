// Stand-in logind: owns org.freedesktop.login1 on the system bus (the one
// DBUS_SYSTEM_BUS_ADDRESS names) and emits org.freedesktop.login1.Manager.PrepareForSleep
// when told on standard input:
//   sleep   -> PrepareForSleep(true)
//   resume  -> PrepareForSleep(false)
// It prints "ready" once it owns the name and "sent <word>" after each signal has left;
// it ends at the end of its input.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.login1";

int fail(const char* what, GError* e) {
    std::fprintf(stderr, "fake-logind: %s: %s\n", what, e ? e->message : "failed");
    if (e) g_error_free(e);
    return 1;
}

}  // namespace

int main() {
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
    if (!bus) return fail("system bus", e);

    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 = primary owner.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (!reply) return fail("RequestName", e);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) {
        std::fprintf(stderr, "fake-logind: %s is owned by another program\n", kName);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (std::string word; std::getline(std::cin, word);) {
        if (word != "sleep" && word != "resume") {
            std::fprintf(stderr, "fake-logind: unknown command '%s'\n", word.c_str());
            continue;
        }
        if (!g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           "PrepareForSleep", g_variant_new("(b)", word == "sleep"), &e))
            return fail("emit", e);
        if (!g_dbus_connection_flush_sync(bus, nullptr, &e)) return fail("flush", e);
        std::printf("sent %s\n", word.c_str());
        std::fflush(stdout);
    }
    g_object_unref(bus);
    return 0;
}
