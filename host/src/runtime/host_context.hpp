#pragma once
// What every command and background task can reach: the shared state and the two pools.
#include "runtime/singbox_state.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace veyra {

struct HostContext {
    std::shared_ptr<SingboxState> state;
    boost::asio::any_io_executor workers;   // command tasks and pollers
    boost::asio::any_io_executor blocking;  // process listing, killing, name resolution
};

}  // namespace veyra
