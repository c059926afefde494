#pragma once
// The block: while the user's tunnel is being established again (an attempt, the wait between
// two, a switch, a core that died) nothing the tunnel would carry may leave past it. The core
// program puts it up and takes it down (`sing-box block up|down`): it holds the right to change
// the network, the host does not. The host only decides when.
//
// The block is wanted while the front end holds it for a tunnel the user asked for, or at all
// times with the lockdown on. A file in the app data directory says that a block is up, so a
// host killed with one up lets the next start lift it; another says the lockdown is on, so
// that the next start keeps it.
#include <optional>
#include <string>

namespace veyra {

struct BlockWish {
    bool hold = false;
    bool lockdown = false;
};

// Puts the block up (built from the configuration last written, when there is one) or takes it
// down, as `wish` asks, and remembers the lockdown. Blocking; answers the failure, if any.
std::optional<std::string> apply_block(BlockWish wish);

// A new configuration was written: a block that is up is rebuilt from it, so that it lets
// through the new servers and exclusions. Blocking; best effort.
void refresh_block();

// Whether a block is up as far as this host knows (its file is there).
bool block_is_up();

// At the host's start (a block left by a host that ended) and when it closes: the block is
// lifted unless the lockdown is on.
void lift_block_unless_lockdown();

}  // namespace veyra
