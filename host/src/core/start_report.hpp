#pragma once
// What a started core has said about its start: nothing yet, that every inbound, route and
// rule is in place, or nothing at all before it ended. The output watcher tells; the start
// waits for it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

namespace veyra {

// The line the core prints once it carries traffic (written by our build of the core).
inline constexpr std::string_view kCoreStartedLine = "veyra-core: started";

class StartReport {
public:
    enum class Outcome { pending, started, ended };

    // Either may come from any thread; the first one counts.
    void started() { finish(Outcome::started); }
    void ended() { finish(Outcome::ended); }

    // Waits until the core said it started or ended, or until `deadline` (then: pending).
    boost::asio::awaitable<Outcome> wait_until(std::chrono::steady_clock::time_point deadline);

private:
    void finish(Outcome o);

    std::mutex mutex_;
    Outcome outcome_ = Outcome::pending;
    std::weak_ptr<boost::asio::steady_timer> waiter_;
};

}  // namespace veyra
