// veyra-floor: the least a client on this web view can cost, for the whole-client benchmark.
// The same toolkit, window size, scheme and kind of bridge as the client, and nothing else:
// one small static page and a script-message handler that answers every message at once.
#include "probe.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Veyra</title>
<style>
html,body{height:100%;margin:0;background:#0d0d0d;color:#f9f9f9;font-family:system-ui,sans-serif}
body{display:flex;align-items:center;justify-content:center}
main{max-width:28rem;padding:24px;border-radius:16px;background:#1a1a1a;text-align:center}
</style></head>
<body><main><h1>Добро пожаловать</h1><p>Одна небольшая статическая страница.</p></main></body></html>
)HTML";

// A reply of the size and shape the client's statistics command answers.
constexpr const char* kReply =
    R"({"uploadBps":0,"downloadBps":0,"sessionSeconds":0,"pingMs":0,"tunnelHealthy":false,"tunnelVerified":false,"checkFailure":""})";

// Whatever path is asked for, the answer is the same page. The stream borrows kPage without
// copying or freeing it, which works because the literal lives as long as the process. Lengths are
// in bytes, so strlen fits: each Cyrillic letter counts as two.
void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kPage)));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The reply is built in the JavaScript context the message came from, because a JSC value belongs
// to one context. It is sent before returning, so a round trip holds no deferred work; TRUE tells
// WebKit that the message has been handled.
gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(value), kReply);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Registered before the load below, since the page's own address uses this scheme.
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The name here must equal the detail after "::" in the signal below, or messages would arrive
    // with no handler called.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(answer), nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_unref(context);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "Veyra");
    // The size is requested on the view, not the window: a window that can't be resized takes its
    // content's requested size, so the page area gets 780x620.
    gtk_widget_set_size_request(GTK_WIDGET(view), 780, 620);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // Attached before the load starts, so that the probe's load-changed handler is in place when
    // the page finishes.
    veyra::bench::attach_probe(window, view);
    webkit_web_view_load_uri(view, "app://veyra/index.html");
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_main();
    return 0;
}
