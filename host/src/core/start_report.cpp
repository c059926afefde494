#include "core/start_report.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyra {

namespace asio = boost::asio;

asio::awaitable<StartReport::Outcome> StartReport::wait_until(std::chrono::steady_clock::time_point deadline) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
    {
        std::lock_guard lock(mutex_);
        if (outcome_ != Outcome::pending) co_return outcome_;
        waiter_ = timer;
    }
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mutex_);
    waiter_.reset();
    co_return outcome_;
}

void StartReport::finish(Outcome o) {
    std::shared_ptr<asio::steady_timer> waiter;
    {
        std::lock_guard lock(mutex_);
        if (outcome_ != Outcome::pending) return;
        outcome_ = o;
        waiter = waiter_.lock();
    }
    // The waiting coroutine does not touch its timer until woken, so cancelling it from the
    // timer's own executor cannot meet another operation on it.
    if (waiter) asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
}

}  // namespace veyra
