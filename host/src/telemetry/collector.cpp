#include "telemetry/collector.hpp"

namespace veyra {

// Placeholder until the pollers land: a run without pollers keeps the start-up figures.
void start_stats_collector(const HostContext&, std::uint64_t, std::string) {}

}  // namespace veyra
