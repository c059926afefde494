#pragma once
// The shell facilities the page may call over the bridge, besides the host commands: the
// key-value store, the opener, process control and application information. They are
// entries of the dispatch table that only the page may call.
#include "runtime/dispatch.hpp"
#include "shell/app_metadata.hpp"
#include "shell/kv_store.hpp"

#include <functional>
#include <string_view>

namespace veyra::shell {

struct FacilityHooks {
    std::function<void(std::string_view uri)> open_external;  // the system's default handler
    std::function<void(int code)> exit;
    std::function<void()> restart;
};

// Store work runs on the blocking pool; window work at once, on the main thread.
void register_facilities(DispatchTable& table, StoreRegistry& stores, FacilityHooks hooks,
                         AppMetadata meta = kAppMetadata);

}  // namespace veyra::shell
