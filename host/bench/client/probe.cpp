/*
 * Lets an outside runner drive and measure a web view through text lines on an inherited
 * descriptor. attach_probe creates one Probe, which the control watch, the message hook and the
 * view's signal handlers share as their user data. Commands come in through on_control and
 * run_command, and answers leave through reply and send_line; the handlers in between only add to
 * the recorded figures. The shared state has no lock, because the callbacks run on the GTK main
 * loop.
 */
#include "probe.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace veyra::bench {

namespace {

struct Probe {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GIOChannel* channel = nullptr;
    bool recording = false;
    std::vector<gint64> arrivals;
    // Frames the window drew since draws-start, and the pixels they covered.
    std::uint64_t draws = 0;
    double drawn_area = 0;
};

// The channel is buffered, so without the flush a line could sit in memory while the runner waits
// for it.
void send_line(Probe& p, const std::string& line) {
    std::string text = line + "\n";
    g_io_channel_write_chars(p.channel, text.data(), static_cast<gssize>(text.size()), nullptr, nullptr);
    g_io_channel_flush(p.channel, nullptr);
}

// A newline inside the payload, as an error message may have, would end the protocol line early,
// so each one becomes a space.
void reply(Probe& p, const std::string& id, bool ok, const std::string& payload) {
    std::string one_line = payload;
    for (char& c : one_line)
        if (c == '\n') c = ' ';
    send_line(p, "reply " + id + (ok ? " ok " : " err ") + one_line);
}

// An emission hook gets the emitting object as params[0] and the message as params[1], hence the
// check for two. Returning TRUE keeps the hook installed, so the early exits return it too.
gboolean on_message_arrival(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
    auto& p = *static_cast<Probe*>(data);
    if (!p.recording || n < 2) return TRUE;
    auto* value = static_cast<JSCValue*>(g_value_get_object(&params[1]));
    if (!value || !jsc_value_is_string(value)) return TRUE;
    // The clock is read before the text is copied out, which keeps the cost of that copy out of
    // the recorded time.
    gint64 now = g_get_monotonic_time();
    gchar* text = jsc_value_to_string(value);
    if (text && std::strstr(text, "bench")) p.arrivals.push_back(now);
    g_free(text);
    return TRUE;
}

// Adds the bounding box of the clip, so separate damaged areas count with the gap between them. A
// full repaint of a 780x620 view at the origin adds 483,600. FALSE lets the view go on to draw
// itself.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto& p = *static_cast<Probe*>(data);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    ++p.draws;
    p.drawn_area += (x2 - x1) * (y2 - y1);
    return FALSE;
}

// Carries the command's id across the asynchronous call; on_eval_done deletes it on both the
// success and the error path.
struct EvalJob {
    Probe* probe;
    std::string id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<EvalJob*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        reply(*job->probe, job->id, false, error ? error->message : "no value");
        g_clear_error(&error);
    } else {
        // Undefined has no JSON form, so a function that returns nothing is answered with "null".
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        reply(*job->probe, job->id, true, json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    delete job;
}

// Splits at the first two spaces only, so the argument keeps its own: "eval 7 return 1 + 1" gives
// op "eval", id "7" and argument "return 1 + 1". Missing parts become empty strings.
void run_command(Probe& p, const std::string& line) {
    auto first = line.find(' ');
    std::string op = line.substr(0, first);
    std::string rest = first == std::string::npos ? "" : line.substr(first + 1);
    auto second = rest.find(' ');
    std::string id = rest.substr(0, second);
    std::string arg = second == std::string::npos ? "" : rest.substr(second + 1);

    if (op == "eval") {
        // The only command answered later, from on_eval_done, so replies to commands sent after it
        // may come first; the runner has to match them by id.
        webkit_web_view_call_async_javascript_function(p.view, arg.c_str(), static_cast<gssize>(arg.size()), nullptr,
                                                       nullptr, nullptr, nullptr, on_eval_done,
                                                       new EvalJob{&p, id});
    } else if (op == "hide") {
        gtk_widget_hide(GTK_WIDGET(p.window));
        reply(p, id, true, "null");
    } else if (op == "show") {
        gtk_widget_show(GTK_WIDGET(p.window));
        reply(p, id, true, "null");
    } else if (op == "arrivals-start") {
        p.arrivals.clear();
        p.recording = true;
        reply(p, id, true, "null");
    } else if (op == "arrivals-take") {
        p.recording = false;
        std::string list = "[";
        for (std::size_t i = 0; i < p.arrivals.size(); ++i) list += (i ? "," : "") + std::to_string(p.arrivals[i]);
        reply(p, id, true, list + "]");
        p.arrivals.clear();
    } else if (op == "draws-start") {
        p.draws = 0;
        p.drawn_area = 0;
        reply(p, id, true, "null");
    } else if (op == "draws-take") {
        reply(p, id, true,
              "{\"frames\":" + std::to_string(p.draws) + ",\"pixels\":" + std::to_string(static_cast<std::uint64_t>(p.drawn_area)) + "}");
    } else if (op == "quit") {
        // Answered before the window closes, since closing it can end the main loop and the
        // process.
        reply(p, id, true, "null");
        gtk_window_close(p.window);
    } else {
        reply(p, id, false, "unknown operation " + op);
    }
}

gboolean on_control(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto& p = *static_cast<Probe*>(data);
    // Input is tested before hang-up, so that a last command arriving together with the hang-up is
    // still read.
    if (condition & G_IO_IN) {
        gchar* line = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && line) {
            std::string text(line, length);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (!text.empty()) run_command(p, text);
        }
        g_free(line);
        if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
        return G_SOURCE_CONTINUE;
    }
    // The runner went away; nobody is left to read the figures.
    return G_SOURCE_REMOVE;
}

}  // namespace

void attach_probe(GtkWindow* window, WebKitWebView* view) {
    const char* fd_text = g_getenv("VEYRA_BENCH_CONTROL_FD");
    if (!fd_text || !*fd_text) return;
    int fd = std::atoi(fd_text);
    // Lives as long as the process.
    auto* p = new Probe{window, view, g_io_channel_unix_new(fd), false, {}};
    // A null encoding passes bytes through unconverted; with the default, GLib would check them as
    // UTF-8.
    g_io_channel_set_encoding(p->channel, nullptr, nullptr);
    g_io_channel_set_buffered(p->channel, TRUE);
    g_io_add_watch(p->channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_control, p);

    guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    // Detail 0 covers every handler name, so the hook works for whichever one the page posts to.
    g_signal_add_emission_hook(signal, 0, on_message_arrival, p, nullptr);

    g_signal_connect(view, "draw", G_CALLBACK(on_draw), p);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         // Wall-clock time, unlike the monotonic arrivals, so that the runner can
                         // compare it with a start time of its own.
                         send_line(*static_cast<Probe*>(data), "load-finished " + std::to_string(g_get_real_time()));
                     }),
                     p);
}

}  // namespace veyra::bench
