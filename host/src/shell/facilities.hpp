#pragma once
// The shell facilities the front end may call over the bridge, besides the host commands:
// the key-value store, the opener, process control and application information. Names
// outside this set are refused by the bridge.
#include "commands/command.hpp"
#include "shell/app_metadata.hpp"
#include "shell/kv_store.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string_view>

namespace veyra::shell {

// Where a facility runs: file work on the blocking pool, window work on the main thread.
enum class FacilityThread { blocking, main };

struct FacilityHooks {
    std::function<void(std::string_view uri)> open_external;  // the system's default handler
    std::function<void(int code)> exit;
    std::function<void()> restart;
};

class Facilities {
public:
    Facilities(StoreRegistry& stores, FacilityHooks hooks, AppMetadata meta = kAppMetadata)
        : stores_(stores), hooks_(std::move(hooks)), meta_(meta) {}

    // Nothing for a name outside the set.
    std::optional<FacilityThread> find(std::string_view name) const;

    // Runs one facility call; never throws. Argument problems use the shell's wording.
    Reply call(std::string_view name, const boost::json::value& args) const;

private:
    Reply store_call(std::string_view op, const Args& a, const boost::json::object& args) const;

    StoreRegistry& stores_;
    FacilityHooks hooks_;
    AppMetadata meta_;
};

}  // namespace veyra::shell
