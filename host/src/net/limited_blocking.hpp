#pragma once
// Runs a blocking job (such as the system resolver) on the blocking pool and waits for it
// at most `limit`. A job that overruns keeps its pool thread until it returns, but the
// waiting coroutine goes on at the limit and never blocks a worker thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veyra::net {

// Answers the job's value, or nullopt when the limit came first. Not a coroutine itself:
// the job travels as an argument of the initiation.
template <class T, class Job>
boost::asio::awaitable<std::optional<T>> run_blocking_with_limit(boost::asio::any_io_executor blocking,
                                                                 std::chrono::steady_clock::duration limit, Job job) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
        [blocking, limit](auto handler, Job job) {
            using Handler = decltype(handler);
            struct Race {
                Race(Handler h, asio::strand<asio::any_io_executor> s) : handler(std::move(h)), timer(s) {}
                // The first caller delivers the result; later ones find the handler gone.
                void finish(std::optional<T> value) {
                    std::unique_lock lk(m);
                    if (!handler) return;
                    Handler h = std::move(*handler);
                    handler.reset();
                    lk.unlock();
                    auto hex = asio::get_associated_executor(h);
                    asio::post(hex, [h = std::move(h), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
                }
                std::mutex m;
                std::optional<Handler> handler;
                asio::steady_timer timer;
            };
            auto strand = asio::make_strand(asio::any_io_executor(asio::get_associated_executor(handler)));
            auto race = std::make_shared<Race>(std::move(handler), strand);
            race->timer.expires_after(limit);
            race->timer.async_wait([race](const boost::system::error_code& ec) {
                if (!ec) race->finish(std::nullopt);
            });
            asio::post(blocking, [race, job = std::move(job)]() mutable {
                std::optional<T> r;
                try {
                    r.emplace(job());
                } catch (...) {
                    // A job that throws is treated like one that never answered.
                }
                race->finish(std::move(r));
                asio::post(race->timer.get_executor(), [race] { race->timer.cancel(); });
            });
        },
        asio::use_awaitable, std::move(job));
}

}  // namespace veyra::net
