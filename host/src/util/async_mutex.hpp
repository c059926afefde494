#pragma once
// A mutex whose waiters suspend their coroutine instead of blocking a thread.
// Waiters are served first come, first served; the hand-over happens by posting
// the next waiter's completion to its own executor, so unlock() never runs user
// code inline.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace veyra {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        bool owns_lock() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock() {
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            [this](auto handler) { acquire(std::move(handler)); }, boost::asio::use_awaitable);
        co_return Guard(this);
    }

    // For code outside any coroutine (tests, the exit path); never blocks.
    bool try_lock_guard(Guard& out) {
        std::lock_guard lk(m_);
        if (locked_) return false;
        locked_ = true;
        out = Guard(this);
        return true;
    }

private:
    template <class Handler>
    void acquire(Handler handler) {
        {
            std::lock_guard lk(m_);
            if (!locked_) {
                locked_ = true;
            } else {
                waiters_.push_back(std::make_unique<WaiterImpl<Handler>>(std::move(handler)));
                return;
            }
        }
        auto ex = boost::asio::get_associated_executor(handler);
        boost::asio::post(ex, std::move(handler));
    }

    void unlock() {
        std::unique_ptr<Waiter> next;
        {
            std::lock_guard lk(m_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            // Ownership passes straight to the next waiter; locked_ stays true.
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next->resume();
    }

    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume() = 0;
    };
    template <class Handler>
    struct WaiterImpl final : Waiter {
        explicit WaiterImpl(Handler h) : handler(std::move(h)) {}
        void resume() override {
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, std::move(handler));
        }
        Handler handler;
    };

    std::mutex m_;
    bool locked_ = false;
    std::deque<std::unique_ptr<Waiter>> waiters_;
};

// A value reachable only while its own AsyncMutex is held.
template <class T>
class AsyncGuarded {
public:
    class Access {
    public:
        Access(AsyncMutex::Guard g, T& v) : g_(std::move(g)), v_(&v) {}
        T& operator*() const { return *v_; }
        T* operator->() const { return v_; }
        void release() { g_.release(); }

    private:
        AsyncMutex::Guard g_;
        T* v_;
    };

    AsyncGuarded() = default;
    explicit AsyncGuarded(T v) : value_(std::move(v)) {}

    boost::asio::awaitable<Access> lock() {
        auto g = co_await mutex_.lock();
        co_return Access(std::move(g), value_);
    }

    // Copies the value under the lock.
    boost::asio::awaitable<T> get() {
        auto a = co_await lock();
        co_return *a;
    }

    // Inside a coroutine, never write `co_await x.set(T{...})` for a T with a destructor:
    // GCC 12 mishandles temporaries that own something inside a co_await expression (seen
    // here: a run-slot record freed early). Name the value first, or assign through lock().
    boost::asio::awaitable<void> set(T v) {
        auto a = co_await lock();
        *a = std::move(v);
    }

private:
    AsyncMutex mutex_;
    T value_{};
};

}  // namespace veyra
