#pragma once
// The host's asynchronous runtime: a worker pool for commands and background tasks, a
// separate pool for blocking work, the shared state and the command table.
#include "commands/command_table.hpp"

#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace veyra {

class HostRuntime {
public:
    HostRuntime();
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    const CommandTable& commands() const { return table_; }
    const HostContext& context() const { return table_.context(); }

    // Runs stop_core to completion, blocking the calling thread (the exit path).
    void stop_core_blocking();

private:
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
    CommandTable table_;
};

}  // namespace veyra
