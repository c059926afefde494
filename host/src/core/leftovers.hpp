#pragma once
// What a core that did not stop by itself leaves in the system. Asked to stop, the core takes
// down its interface, routes and policy rules; killed, or ended together with its host, it
// leaves the policy rules, and the machine's traffic goes to a routing table nothing answers.
// The core program removes them itself (`sing-box tidy`): it holds the right to change the
// network, the host does not.
namespace veyra {

// Runs the core's clean-up for the configuration last written to the app data directory and
// waits for it, bounded. Only while no core of this host runs: the clean-up takes the rules
// of any run of that configuration. Best effort; answers whether it ended in time.
bool remove_core_leftovers();

// At the host's start: a core.pid naming no living process means the last host ended while
// its core ran, and nothing removed what that core left. The file goes once that is done.
void remove_leftovers_of_previous_host();

}  // namespace veyra
