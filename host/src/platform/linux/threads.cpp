#include "platform/threads.hpp"

#include <pthread.h>

#include <exception>

namespace veyra::platform {

namespace {

struct ThreadJob {
    const std::function<void()>* work;
    std::exception_ptr error;
};

void* thread_main(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    ThreadJob job{&work, nullptr};
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                   pthread_create(&thread, &attr, thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace veyra::platform
