// veyra: the desktop client's window program.
#include "app/bridge.hpp"
#include "app/window.hpp"
#include "commands/host_runtime.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/threads.hpp"
#include "platform/signals.hpp"
#include "shell/app_context.hpp"
#include "shell/facilities.hpp"
#include "shell/kv_store.hpp"
#include "update/updater.hpp"
#include "veyra_settings.hpp"

#include <boost/json/serialize.hpp>
#include <gtk/gtk.h>
#ifdef VEYRA_AUTOMATION
#include <gdk/gdkx.h>
#endif
#ifdef VEYRA_BENCH_PROBE
#include "probe.hpp"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace veyra;

enum class Ending { exit, restart };

struct Shutdown {
    Ending ending = Ending::exit;
    int code = 0;
};

#ifdef VEYRA_AUTOMATION
constexpr bool kAutomationBuild = true;
#else
constexpr bool kAutomationBuild = false;
#endif

// Test builds may divert what would leave the process to files a test reads.
const char* test_file(const char* variable) {
    if (!kAutomationBuild) return nullptr;
    const char* v = std::getenv(variable);
    return v && *v ? v : nullptr;
}

void append_line(const char* path, std::string_view line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "veyra: %.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(1);
}

void open_with_system(GtkWindow* parent, std::string_view uri) {
    std::string u(uri);
    if (const char* log = test_file("VEYRA_TEST_OPENER_LOG")) {
        append_line(log, u);
        return;
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(parent, u.c_str(), GDK_CURRENT_TIME, &error)) {
        std::fprintf(stderr, "veyra: could not open %s: %s\n", u.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

#ifdef VEYRA_AUTOMATION
// Facts about the window only tests ask for.
Reply automation_window(app::MainWindow* win) {
    boost::json::object o;
    GtkWindow* w = win->window();
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    GdkRectangle area{};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
                                                                 : gdk_display_get_monitor(display, 0))
        gdk_monitor_get_geometry(m, &area);
    o["title"] = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    o["width"] = width;
    o["height"] = height;
    o["x"] = x;
    o["y"] = y;
    o["screenWidth"] = area.width;
    o["screenHeight"] = area.height;
    o["resizable"] = static_cast<bool>(gtk_window_get_resizable(w));
    o["pid"] = static_cast<std::int64_t>(platform::current_pid());
    o["xid"] = static_cast<std::uint64_t>(GDK_IS_X11_WINDOW(gtk_widget_get_window(GTK_WIDGET(w)))
                                              ? gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w)))
                                              : 0);
    return Reply::success(std::move(o));
}
#endif

// One event for a listener in the page, queued behind earlier events and replies.
struct PageEvent {
    app::MainWindow** window;
    std::string script;
};

void emit_to_page(app::MainWindow** window, std::string_view channel, const boost::json::value& event) {
    std::string script = "window.__veyra&&window.__veyra.deliver(" + boost::json::serialize(boost::json::value(channel)) +
                         "," + boost::json::serialize(event) + ");";
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* e = static_cast<PageEvent*>(p);
            if (*e->window)
                webkit_web_view_evaluate_javascript((*e->window)->view(), e->script.c_str(),
                                                    static_cast<gssize>(e->script.size()), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        new PageEvent{window, std::move(script)}, [](gpointer p) { delete static_cast<PageEvent*>(p); });
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    const std::vector<std::string> original_args = platform::program_arguments(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = kAutomationBuild;

    // 1. Shell facilities. The window they act on exists only from step 5 on.
    app::MainWindow* window = nullptr;
    Shutdown shutdown;
    // A request to end from outside takes the same way out as closing the window; the
    // window is closed on the main thread, once the loop runs.
    platform::TerminationRequests termination([&window, &shutdown](int) {
        struct Ask {
            app::MainWindow** window;
            Shutdown* shutdown;
        };
        g_idle_add(
            +[](gpointer p) -> gboolean {
                auto* ask = static_cast<Ask*>(p);
                if (*ask->window) {
                    *ask->shutdown = {Ending::exit, 0};
                    (*ask->window)->close();
                }
                delete ask;
                return G_SOURCE_REMOVE;
            },
            new Ask{&window, &shutdown});
    });
    // The app data directory holds the store and the core's files: made private before the
    // page can ask for anything, and one an older version left readable by others closed.
    // A refusal here is named again by whatever needs the directory later.
    if (auto dir = platform::app_data_dir(); auto* path = std::get_if<std::filesystem::path>(&dir))
        if (auto err = platform::create_private_dir(*path))
            std::fprintf(stderr, "veyra: app data directory %s: %s\n", path->c_str(), err->c_str());
    shell::StoreRegistry stores(platform::app_data_dir);
    shell::FacilityHooks hooks;
    hooks.open_external = [&window](std::string_view uri) { open_with_system(window ? window->window() : nullptr, uri); };
    hooks.exit = [&window, &shutdown](int code) {
        shutdown = {Ending::exit, code};
        // Let the reply reach the page before the window goes.
        g_idle_add(+[](gpointer w) -> gboolean { static_cast<app::MainWindow*>(w)->close(); return G_SOURCE_REMOVE; },
                   window);
    };
    hooks.restart = [&window, &shutdown] {
        shutdown = {Ending::restart, 0};
        g_idle_add(+[](gpointer w) -> gboolean { static_cast<app::MainWindow*>(w)->close(); return G_SOURCE_REMOVE; },
                   window);
    };
    hooks.emit = [&window](std::string_view channel, boost::json::value event) { emit_to_page(&window, channel, event); };
    shell::AppMetadata meta;
    meta.version = VEYRA_PROGRAM_VERSION;
    update::Updater updater(update::default_updater_config(meta.version));

    // 2 and 3. The shared state and the dispatch table: the commands, then the facilities.
    HostRuntime runtime;
    shell::register_facilities(runtime.table(), stores, hooks, &updater, meta);

    // 4. The application context, on a thread with a large stack.
    std::optional<shell::AppContext> context;
    try {
        bool ran = platform::run_on_thread_with_stack(shell::kContextStackSize, [&] {
            context = shell::build_app_context(shell::embedded_assets(), settings::kDomesticBaseUrl,
                                               settings::kBootstrapBaseUrl);
            context->meta = meta;
        });
        if (!ran) fatal(shell::kContextThreadFailure);
    } catch (const std::exception& e) {
        fatal(std::string("could not build the application context: ") + e.what());
    }

    // 5. The window and the event loop.
    g_set_prgname(std::string(context->meta.identifier).c_str());
    g_set_application_name(std::string(context->meta.product_name).c_str());
    if (!gtk_init_check(&argc, &argv)) fatal("could not open a display");
    gdk_set_program_class(std::string(context->meta.product_name).c_str());

#ifdef VEYRA_AUTOMATION
    if (automation)
        runtime.table().add("automation.window", kPage, Runs::at_once, [&window](Args&) -> SyncTask {
            return [&window] { return automation_window(window); };
        });
#endif
    app::Bridge bridge(runtime.table());
    app::WindowOptions options;
    options.automation = automation;
    options.open_external = hooks.open_external;
    app::MainWindow main_window(*context, bridge, options);
    window = &main_window;
#ifdef VEYRA_BENCH_PROBE
    bench::attach_probe(main_window.window(), main_window.view());
#endif
    main_window.show();
    gtk_main();
    window = nullptr;

    // The final exit: nothing of the core may outlive the window.
    runtime.stop_core_blocking();
    if (const char* log = test_file("VEYRA_TEST_EXIT_LOG")) append_line(log, "stop_core done");

    // The program as it was installed at start: after an update that is the new version.
    if (shutdown.ending == Ending::restart) {
        std::fflush(nullptr);
        fatal("could not restart: " + platform::restart_self(original_args));
    }
    if (const char* log = test_file("VEYRA_TEST_EXIT_LOG")) append_line(log, "exit " + std::to_string(shutdown.code));
    return shutdown.code;
}
