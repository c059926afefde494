/*
 * Checks that the coroutine mutex admits one holder at a time on several threads, and that waiting
 * for it suspends the coroutine and leaves the thread free. The coroutines capture locals by
 * reference, so each test collects all its futures before reading the results; get() also rethrows
 * what a coroutine threw.
 */
#include "util/async_mutex.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace asio = boost::asio;

TEST(AsyncMutex, ExcludesAcrossThreadsAndServesEveryWaiter) {
    asio::thread_pool pool(4);
    veyra::AsyncGuarded<int> counter;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 200; ++i) {
        done.push_back(asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                auto a = co_await counter.lock();
                // fetch_add returns the count before the addition, so anything but 0 means another
                // coroutine is inside too.
                if (inside.fetch_add(1) != 0) overlap++;
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(50));
                co_await t.async_wait(asio::use_awaitable);  // suspend while holding the lock
                // A plain int: without exclusion, lost increments could leave the total below 200.
                ++*a;
                // Lowered while the guard is still held, so the next holder finds 0.
                inside.fetch_sub(1);
            },
            asio::use_future));
    }
    for (auto& f : done) f.get();
    EXPECT_EQ(overlap.load(), 0);
    auto total = asio::co_spawn(pool, counter.get(), asio::use_future).get();
    EXPECT_EQ(total, 200);
}

TEST(AsyncMutex, WaiterDoesNotBlockItsThread) {
    // One thread only: if a waiter blocked the thread, the holder could never release.
    asio::thread_pool pool(1);
    veyra::AsyncMutex m;
    std::vector<int> order;
    auto holder = asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
            auto g = co_await m.lock();
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
            co_await t.async_wait(asio::use_awaitable);
            order.push_back(1);
        },
        asio::use_future);
    // Spawned second on the only thread, so it asks for the lock while the holder sleeps for 20
    // ms.
    auto waiter = asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
            auto g = co_await m.lock();
            order.push_back(2);
        },
        asio::use_future);
    holder.get();
    waiter.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
