#pragma once
// The shell facilities the page may call over the bridge, besides the host commands: the
// key-value store, the opener, process control, the updater, platform hints and application
// information. They are entries of the dispatch table that only the page may call, except
// the updater, the restart and the application information, which the command harness may
// also call: its tests drive an update end to end through them.
#include "runtime/dispatch.hpp"
#include "shell/app_metadata.hpp"
#include "shell/kv_store.hpp"
#include "update/updater.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <string_view>

namespace veyra::shell {

struct FacilityHooks {
    std::function<void(std::string_view uri)> open_external;  // the system's default handler
    std::function<void(int code)> exit;
    std::function<void()> restart;
    // Delivers one event to the page's listener of `channel` (the updater's progress), in order.
    std::function<void(std::string_view channel, boost::json::value event)> emit;
};

// Store and updater work (files, network) runs on the blocking pool; window work at once,
// on the main thread. Without an updater its names answer that it is not available.
void register_facilities(DispatchTable& table, StoreRegistry& stores, FacilityHooks hooks,
                         update::Updater* updater = nullptr, AppMetadata meta = kAppMetadata);

}  // namespace veyra::shell
