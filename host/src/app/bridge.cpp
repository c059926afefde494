#include "app/bridge.hpp"

#include "shell/frame_key.hpp"
#include "shell/links.hpp"

#include <boost/json/serialize.hpp>

#include <memory>
#include <string>

namespace veyra::app {

namespace json = boost::json;

namespace {

constexpr const char* kHandlerName = "veyra";

// Runs in the top frame before the page's own scripts. The request travels as JSON text so
// the host parses it with its own limits; the promise postMessage returns settles with the
// reply. The key stays in this closure: invoke's own text does not hold it.
constexpr std::string_view kShim = R"JS((function () {
  'use strict';
  var mh = window.webkit && window.webkit.messageHandlers;
  var handler = mh && mh.veyra;
  if (!handler || Object.prototype.hasOwnProperty.call(window, '__veyra')) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var key = '@FRAME_KEY@';
  // Listeners of calls that report progress, by channel; each lives until its call settles.
  var listeners = new Map();
  var nextChannel = 0;
  function invoke(name, args, onEvent) {
    var body;
    var channel = null;
    if (typeof onEvent === 'function') {
      channel = 'ch' + (++nextChannel);
      listeners.set(channel, onEvent);
      args = Object.assign({}, args || {}, { channel: channel });
    }
    try {
      body = stringify({ cmd: String(name), args: args === undefined ? null : args });
    } catch (e) {
      if (channel) listeners.delete(channel);
      return Promise.reject(new Error('invalid args for command `' + String(name) + '`: ' + (e && e.message ? e.message : String(e))));
    }
    var reply = post(key + '\n' + body);
    if (!channel) return reply;
    var done = function () { listeners.delete(channel); };
    reply.then(done, done);
    return reply;
  }
  function deliver(channel, event) {
    var listener = listeners.get(channel);
    if (!listener) return;
    try { listener(event); } catch (e) { /* a listener's fault stays in the page */ }
  }
  Object.defineProperty(window, '__veyra', {
    value: Object.freeze({ invoke: invoke, deliver: deliver }),
    writable: false, enumerable: false, configurable: false
  });
})();)JS";

// One reply owed to the page, carried to a worker and back to the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;

    PendingReply(WebKitScriptMessageReply* r, JSCValue* value)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void settle(const Reply& r) {
        if (!r.ok) {
            webkit_script_message_reply_return_error_message(reply, r.error_text().c_str());
            return;
        }
        std::string text = json::serialize(r.value);
        JSCValue* v = jsc_value_new_from_json(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

struct MainThreadJob {
    std::unique_ptr<PendingReply> pending;
    Reply reply;
};

// Hands a reply computed on a worker thread to the main thread, where WebKit may be used.
// Always queued: once the loop has ended, a worker could otherwise take the idle main
// context and touch WebKit from its own thread while the exit path runs.
void settle_on_main(std::unique_ptr<PendingReply> pending, Reply r) {
    auto* job = new MainThreadJob{std::move(pending), std::move(r)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* j = static_cast<MainThreadJob*>(p);
            j->pending->settle(j->reply);
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<MainThreadJob*>(p); });
}

// The bridge's own wording of a request it cannot read.
std::string request_error_text(const RequestError& e) {
    if (e.kind == RequestError::Kind::not_json) return "invalid args: malformed request: " + e.detail;
    return "invalid args: the request names no command";
}

}  // namespace

Bridge::Bridge(const DispatchTable& table) : table_(table), frame_key_(shell::make_frame_key()) {}

void Bridge::attach(WebKitUserContentManager* ucm, WebKitWebView* view) {
    view_ = view;
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::veyra", G_CALLBACK(on_message), this);
    std::string pattern = std::string(shell::kAppOrigin) + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    std::string shim(kShim);
    constexpr std::string_view kKeyMark = "@FRAME_KEY@";
    shim.replace(shim.find(kKeyMark), kKeyMark.size(), frame_key_);
    WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->dispatch(value, reply);
    return TRUE;
}

void Bridge::dispatch(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    auto pending = std::make_unique<PendingReply>(raw_reply, value);

    // Only the application's own page may reach the host.
    const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!page || !shell::is_app_uri(page)) {
        pending->settle(Reply::failure("refused: the calling page is not the application"));
        return;
    }
    if (!jsc_value_is_string(value)) {
        pending->settle(Reply::failure("invalid args: the request must be JSON text"));
        return;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string message = raw ? raw : "";
    g_free(raw);
    // A frame other than the top one (an iframe of any origin) posts without the shim's key.
    auto keyed = shell::request_of_top_frame(message, frame_key_);
    if (!keyed) {
        pending->settle(Reply::failure("refused: the calling frame is not the application's page"));
        return;
    }
    std::string_view text = *keyed;
    if (text.size() > kMaxRequestBytes) {
        pending->settle(Reply::failure("invalid args: the request is larger than " + std::to_string(kMaxRequestBytes) +
                                       " bytes"));
        return;
    }
    auto parsed = parse_request(text);
    if (auto* err = std::get_if<RequestError>(&parsed)) {
        pending->settle(Reply::failure(request_error_text(*err)));
        return;
    }
    auto& request = std::get<Request>(parsed);
    auto* later = pending.get();
    auto now = table_.call(request.cmd, request.args, Caller::page, [later](Reply r) {
        settle_on_main(std::unique_ptr<PendingReply>(later), std::move(r));
    });
    if (now) {
        pending->settle(*now);
        return;
    }
    // The reply now belongs to the task, which settles it on the main thread.
    pending.release();
}

}  // namespace veyra::app
