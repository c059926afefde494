#include "platform/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace veyra::platform {

namespace {

constexpr int kRequests[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only do what is safe inside a signal handler: it hands the request's
// number to the waiting thread through a pipe. Library threads may unblock any signal, so
// a handler (which applies whatever thread the signal lands on) is the dependable way in.
int request_pipe[2] = {-1, -1};

extern "C" void on_request_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(request_pipe[1], &b, 1);
    errno = saved;
}

}  // namespace

struct TerminationRequests::Impl {
    std::function<void(int)> on_request;
    std::atomic<bool> stopping{false};
    std::thread waiter;
};

TerminationRequests::TerminationRequests(std::function<void(int)> on_request) : impl_(std::make_unique<Impl>()) {
    impl_->on_request = std::move(on_request);
    if (request_pipe[0] < 0 && ::pipe2(request_pipe, O_CLOEXEC) != 0) return;
    impl_->waiter = std::thread([impl = impl_.get()] {
        for (;;) {
            unsigned char b = 0;
            const auto n = ::read(request_pipe[0], &b, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || impl->stopping.load()) return;
            impl->on_request(b);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = on_request_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kRequests) ::sigaction(sig, &sa, nullptr);
}

TerminationRequests::~TerminationRequests() {
    if (!impl_->waiter.joinable()) return;
    impl_->stopping.store(true);
    const unsigned char wake = 0;
    [[maybe_unused]] auto n = ::write(request_pipe[1], &wake, 1);
    impl_->waiter.join();
    // The handler stays: the program is ending, and a late request must not cut short what
    // is left of its exit path.
}

}  // namespace veyra::platform
