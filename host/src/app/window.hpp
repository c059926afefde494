#pragma once
// The main window: a fixed-size GTK window holding the web view that shows the app scheme.
#include "app/bridge.hpp"
#include "shell/app_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace veyra::app {

struct WindowOptions {
    bool automation = false;  // let WebKit's WebDriver drive this window
    std::function<void(std::string_view uri)> open_external;
};

class MainWindow {
public:
    MainWindow(const shell::AppContext& ctx, Bridge& bridge, WindowOptions options);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    void show();
    // Closes the window, which ends the event loop.
    void close();

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

    const shell::AppContext& ctx_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace veyra::app
