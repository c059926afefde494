#pragma once
// What every command and background task can reach: the shared state and the three pools.
#include "runtime/singbox_state.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace veyra {

struct HostContext {
    std::shared_ptr<SingboxState> state;
    boost::asio::any_io_executor workers;   // command tasks and pollers
    boost::asio::any_io_executor blocking;  // process listing, spawning, killing, the store's files
    // The system resolver, alone: a look-up that overruns its caller's limit keeps its thread
    // until the resolver gives up (tens of seconds with no name server in reach), and a queue
    // of those must never hold up a core's start or stop, or a save of the user's choices.
    boost::asio::any_io_executor resolving;
};

}  // namespace veyra
