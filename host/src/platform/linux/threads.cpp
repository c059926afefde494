/*
 * Runs a borrowed callable on a new POSIX thread with the requested stack size, blocks until it
 * finishes, and lets the job rethrow in the calling thread.
 */
#include "platform/threads.hpp"

#include "platform/common/thread_job.hpp"

#include <pthread.h>

namespace veyra::platform {

namespace {

void* thread_main(void* p) {
    static_cast<ThreadJob*>(p)->run();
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
    // Joined before anything else, because the new thread works on job, which lives in this stack
    // frame.
    pthread_join(thread, nullptr);
    job.rethrow();
    return true;
}

}  // namespace veyra::platform
