#include "app/window.hpp"

#include "app/scheme.hpp"
#include "platform/paths.hpp"
#include "shell/links.hpp"

#include <cstdio>
#include <string>
#include <variant>

namespace veyra::app {

namespace {

WebKitWebsiteDataManager* website_data_manager(bool automation) {
    // Automation sessions must not see or leave data of ordinary runs.
    if (automation) return webkit_website_data_manager_new_ephemeral();
    // Left to itself WebKit would keep its data in the app data directory (both are named after
    // the program), creating it with the umask's mode before the host makes it private.
    auto dirs = platform::web_view_dirs();
    std::string trouble;
    if (auto* why = std::get_if<std::string>(&dirs)) {
        trouble = *why;
    } else {
        const auto& d = std::get<platform::WebViewDirs>(dirs);
        for (const auto& dir : {d.data, d.cache}) {
            if (auto err = platform::create_private_dir(dir)) {
                trouble = dir.string() + ": " + *err;
                break;
            }
        }
        if (trouble.empty())
            return webkit_website_data_manager_new("base-data-directory", d.data.c_str(), "base-cache-directory",
                                                   d.cache.c_str(), nullptr);
    }
    // Without a place of its own the web view keeps nothing: the page then forgets its web
    // storage at exit.
    std::fprintf(stderr, "veyra: the web view keeps no data on disk: %s\n", trouble.c_str());
    return webkit_website_data_manager_new_ephemeral();
}

}  // namespace

MainWindow::MainWindow(const shell::AppContext& ctx, Bridge& bridge, WindowOptions options)
    : ctx_(ctx), options_(std::move(options)) {
    WebKitWebsiteDataManager* data = website_data_manager(options_.automation);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_app_scheme(web_context, ctx_);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    bridge.attach(ucm, view_);
    g_object_unref(ucm);
    g_object_unref(web_context);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // One small fixed-size screen with little motion: painted in software it shows its first
    // frame without waiting for a GL compositor to start, and each later frame redraws only
    // what changed. Measured on a machine without a GPU (docs/performance.md).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The view asks to close (a driver closing the browsing context): close the window as its
    // close button does, which ends the program.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         gtk_window_close(static_cast<MainWindow*>(self)->window_);
                     }),
                     this);

    const auto& layout = ctx_.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(layout.title).c_str());
    gtk_widget_set_size_request(GTK_WIDGET(view_), layout.width, layout.height);
    gtk_window_set_default_size(window_, layout.width, layout.height);
    gtk_window_set_resizable(window_, layout.resizable ? TRUE : FALSE);
    if (layout.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Window managers read these functions to decide which buttons a frame offers.
    g_signal_connect_after(window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                               gdk_window_set_functions(gtk_widget_get_window(w),
                                                        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                                                                   GDK_FUNC_CLOSE));
                           }),
                           nullptr);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    webkit_web_view_load_uri(view_, ctx_.start_url.c_str());
}

void MainWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::close() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link to another window never opens inside the app; web and contact addresses go
        // to the system's handler.
        if (shell::is_external_link(uri) && self->options_.open_external) self->options_.open_external(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (shell::may_navigate_to(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(self->ctx_.meta.product_name).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(self->ctx_.meta.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                         return WEBKIT_WEB_VIEW(view);
                     }),
                     self->view_);
}

}  // namespace veyra::app
