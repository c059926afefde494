#pragma once
// Serves the embedded front end on the app scheme, with the security policy as a header.
#include "shell/app_context.hpp"

#include <webkit2/webkit2.h>

namespace veyra::app {

// `ctx` must outlive the web context.
void register_app_scheme(WebKitWebContext* web_context, const shell::AppContext& ctx);

}  // namespace veyra::app
