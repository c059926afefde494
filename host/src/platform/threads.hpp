#pragma once
// Threads with a stack size of the caller's choosing.
#include <cstddef>
#include <functional>

namespace veyra::platform {

// Runs `work` on a new thread whose stack is `stack_size` bytes and waits for it. False
// when the thread could not be created (work has not run). Exceptions from `work` reach
// the caller.
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

}  // namespace veyra::platform
