#pragma once
// Which script messages come from the page's top frame. The web view hands the bridge a
// message without saying which frame sent it, and every frame of the view (an iframe, an
// about:blank or srcdoc document) can post to the handler; only the shim, injected into the
// top frame alone, knows the key made at start-up and puts it before each request.
#include <optional>
#include <string>
#include <string_view>

namespace veyra::shell {

// A fresh key: 64 hexadecimal digits from the system's random generator.
std::string make_frame_key();

// The shim's framing of a request.
std::string keyed_message(std::string_view key, std::string_view request);

// The request of a message that begins with `key` and a newline; nothing for any other
// message (a frame that does not hold the key).
std::optional<std::string_view> request_of_top_frame(std::string_view message, std::string_view key);

}  // namespace veyra::shell
