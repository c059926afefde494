#include "platform/signals.hpp"

#include <windows.h>

#include <mutex>

namespace veyra::platform {

namespace {

// The console's requests to end: Ctrl+C, Ctrl+Break, the console window closing, the session
// ending. The system calls the handler on a thread it makes for each request.
std::mutex handler_mutex;               // one request at a time
std::function<void(int)>* current = nullptr;  // guarded by handler_mutex; null once the owner is gone

BOOL WINAPI on_console_request(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    {
        std::lock_guard lk(handler_mutex);
        if (current) (*current)(static_cast<int>(type));
    }
    // Returning from a close, log-off or shut-down request ends the process at once; this
    // thread waits instead, so the exit path it set going runs to its end (the system still
    // ends the process when its own time is up).
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

struct TerminationRequests::Impl {
    std::function<void(int)> on_request;
};

TerminationRequests::TerminationRequests(std::function<void(int)> on_request) : impl_(std::make_unique<Impl>()) {
    impl_->on_request = std::move(on_request);
    std::lock_guard lk(handler_mutex);
    current = &impl_->on_request;
    ::SetConsoleCtrlHandler(on_console_request, TRUE);
}

TerminationRequests::~TerminationRequests() {
    std::lock_guard lk(handler_mutex);
    current = nullptr;
    // The handler stays: the program is ending, and a late request must not cut short what
    // is left of its exit path.
}

}  // namespace veyra::platform
