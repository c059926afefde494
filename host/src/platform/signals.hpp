#pragma once
// Requests to end the program that come from outside it (the service manager, a terminal,
// a closed session): SIGTERM, SIGINT and SIGHUP on Linux; on Windows the console's Ctrl+C,
// Ctrl+Break, close, log-off and shut-down events. Left to their default action they end the process on the spot,
// skipping the exit path that stops the core and removes its files.
#include <functional>
#include <memory>

namespace veyra::platform {

class TerminationRequests {
public:
    // Takes the requests out of their default action for the whole process and hands each
    // to `on_request` (the request's number) on a thread of its own. One at a time.
    explicit TerminationRequests(std::function<void(int)> on_request);
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace veyra::platform
