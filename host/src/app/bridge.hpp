#pragma once
// The bridge between the page and the host: a script-message handler whose every message
// gets exactly one reply (a value or an error text), and the `invoke` shim the page calls.
#include "runtime/dispatch.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace veyra::app {

inline constexpr std::size_t kMaxRequestBytes = 8u << 20;

class Bridge {
public:
    // Every name the page may call is an entry of `table` for Caller::page.
    explicit Bridge(const DispatchTable& table);

    // Registers the handler and the shim on `ucm`; `view` is the one view whose page may call.
    void attach(WebKitUserContentManager* ucm, WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);

    const DispatchTable& table_;
    // Known to the shim in the top frame alone; a message without it is refused.
    const std::string frame_key_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace veyra::app
