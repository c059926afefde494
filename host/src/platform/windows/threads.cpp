#include "platform/threads.hpp"

#include "platform/common/thread_job.hpp"

#include <windows.h>
#include <process.h>

namespace veyra::platform {

namespace {

unsigned __stdcall thread_main(void* p) {
    static_cast<ThreadJob*>(p)->run();
    return 0;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    // The system reserves stacks in whole allocation units, never less than one: a smaller
    // stack cannot be had, and is refused as the POSIX side refuses one below its minimum.
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    if (stack_size < system.dwAllocationGranularity) return false;
    ThreadJob job{&work, nullptr};
    // Through the C runtime, so that its per-thread state is set up and freed with the thread;
    // the size reserves the stack rather than committing all of it at once.
    const auto h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &job,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) return false;
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(h), INFINITE);
    ::CloseHandle(reinterpret_cast<HANDLE>(h));
    job.rethrow();
    return true;
}

}  // namespace veyra::platform
