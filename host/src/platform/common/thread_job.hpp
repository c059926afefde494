#pragma once
// The work handed to a thread of a chosen stack size, and what it threw, carried back to
// the thread that waits for it.
#include <exception>
#include <functional>

namespace veyra::platform {

struct ThreadJob {
    const std::function<void()>* work = nullptr;
    std::exception_ptr error;

    // The new thread's body: nothing may escape it.
    void run() noexcept {
        try {
            (*work)();
        } catch (...) {
            error = std::current_exception();
        }
    }
    // On the waiting thread, once the new one has ended.
    void rethrow() const {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace veyra::platform
