/*
 * Feeds one observed event through decide() and stores the resulting state, all under the run's
 * lock.
 */
#include "runtime/singbox_state.hpp"

namespace veyra {

namespace asio = boost::asio;

asio::awaitable<std::vector<CoreAction>> apply_core_event(SingboxState& state, const CoreEventSource& source,
                                                          const UnderRunLock& under_lock) {
    auto run = co_await state.run.lock();
    const auto event = source(*run);
    if (!event) co_return std::vector<CoreAction>{};
    auto decision = decide(*run, *event);
    *run = std::move(decision.next);
    std::vector<CoreAction> later;
    for (auto& action : decision.actions) {
        // Once `later` holds an action the hook is not asked again: for A, B, C with B declined,
        // the caller gets B and C in order.
        if (later.empty() && under_lock && co_await under_lock(action)) continue;
        later.push_back(std::move(action));
    }
    co_return later;
}

asio::awaitable<bool> run_is_current(SingboxState& state, std::uint64_t generation) {
    auto run = co_await state.run.lock();
    co_return run->is_current(generation);
}

}  // namespace veyra
