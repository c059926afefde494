#pragma once
// The seventeen commands, one registration function per family, entered into the host's
// dispatch table for the page and the command harness alike.
#include "runtime/dispatch.hpp"
#include "runtime/host_context.hpp"

namespace veyra {

void register_core_commands(DispatchTable& table, const HostContext& ctx);
void register_stats_commands(DispatchTable& table, const HostContext& ctx);
void register_journal_commands(DispatchTable& table, const HostContext& ctx);
void register_probe_commands(DispatchTable& table, const HostContext& ctx);
void register_environment_commands(DispatchTable& table, const HostContext& ctx);

void register_commands(DispatchTable& table, const HostContext& ctx);

}  // namespace veyra
