#pragma once
// Carries the machine's sleep and network moments from the platform watch to the delay
// pollers that run. Each poller holds one inbox: the moments it has not yet answered with a
// test (an EarlyTest) and the timer it waits on, which a new moment cuts short.
#include "platform/system_events.hpp"
#include "telemetry/early_test.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyra::telemetry {

class MomentInbox : public std::enable_shared_from_this<MomentInbox> {
public:
    // `strand` must be the executor of the coroutine that waits on this inbox.
    explicit MomentInbox(boost::asio::any_io_executor strand) : timer_(strand) {}

    // Any thread.
    void post(platform::SystemMoment moment, Clock::time_point now);

    // Waits until `turn`, or until the early test a moment asked for is due, whichever the
    // rule says; answers the weight of the test that is to run now.
    boost::asio::awaitable<std::uint32_t> wait_for_test(Clock::time_point turn);

private:
    std::optional<Clock::time_point> due();

    std::mutex m_;
    EarlyTest rule_;
    boost::asio::steady_timer timer_;  // touched on its strand only
};

// The machine's moments are one stream for the whole process: the host runtime's watch
// publishes into machine_moments(), every delay poller subscribes to it.
class MomentHub {
public:
    // Any thread.
    void publish(platform::SystemMoment moment);
    std::shared_ptr<MomentInbox> subscribe(boost::asio::any_io_executor strand);

private:
    std::mutex m_;
    std::vector<std::weak_ptr<MomentInbox>> inboxes_;
};

MomentHub& machine_moments();

// The one line the host writes when notifications cannot be had, naming what is missing and
// why; nullopt when both sources work.
std::optional<std::string> unavailable_notice(const platform::SystemEventStatus& status);

}  // namespace veyra::telemetry
