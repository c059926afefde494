#pragma once
// The host's asynchronous runtime: a worker pool for commands and background tasks, a
// separate pool for blocking work, the shared state and the dispatch table holding the
// commands (the window program adds its shell facilities).
#include "platform/system_events.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/host_context.hpp"

#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace veyra {

class HostRuntime {
public:
    HostRuntime();
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    DispatchTable& table() { return table_; }
    const DispatchTable& table() const { return table_; }
    const HostContext& context() const { return ctx_; }

    // Runs stop_core to completion, blocking the calling thread (the exit path).
    void stop_core_blocking();

private:
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
    boost::asio::thread_pool resolving_;
    HostContext ctx_;
    DispatchTable table_;
    std::unique_ptr<platform::SystemEventWatch> system_events_;
};

}  // namespace veyra
