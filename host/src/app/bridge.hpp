#pragma once
// The bridge between the page and the host: a script-message handler whose every message
// gets exactly one reply (a value or an error text), and the `invoke` shim the page calls.
#include "commands/command_table.hpp"
#include "shell/facilities.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

namespace veyra::app {

inline constexpr std::size_t kMaxRequestBytes = 8u << 20;

class Bridge {
public:
    // Extra names answered on the main thread (automation builds add a few); nothing when
    // the name is not theirs.
    using ExtraHandler = std::function<std::optional<Reply>(std::string_view name, const boost::json::value& args)>;

    Bridge(const CommandTable& commands, const shell::Facilities& facilities, boost::asio::any_io_executor blocking,
           ExtraHandler extra = {});

    // Registers the handler and the shim on `ucm`; `view` is the one view whose page may call.
    void attach(WebKitUserContentManager* ucm, WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);

    const CommandTable& commands_;
    const shell::Facilities& facilities_;
    boost::asio::any_io_executor blocking_;
    ExtraHandler extra_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace veyra::app
