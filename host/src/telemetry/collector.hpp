#pragma once
#include "runtime/host_context.hpp"

#include <cstdint>
#include <string>

namespace veyra {

// Starts the traffic and delay pollers for one core run. They end by themselves once the
// run slot no longer carries `generation`.
void start_stats_collector(const HostContext& ctx, std::uint64_t generation, std::string secret);

}  // namespace veyra
