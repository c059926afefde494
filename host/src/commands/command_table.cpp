/*
 * Fills the dispatch table by running the five family registrations in turn over the same table
 * and context.
 */
#include "commands/command_table.hpp"

namespace veyra {

void register_commands(DispatchTable& table, const HostContext& ctx) {
    register_core_commands(table, ctx);
    register_stats_commands(table, ctx);
    register_journal_commands(table, ctx);
    register_probe_commands(table, ctx);
    register_environment_commands(table, ctx);
}

}  // namespace veyra
