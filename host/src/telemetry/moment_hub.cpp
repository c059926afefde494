/*
 * Fans one machine moment out to the inboxes still alive, and turns what each inbox has pending
 * into the time and weight of its poller's next test. publish hands the moment to post, which
 * records it under the inbox's mutex and then has the timer cancelled on its own strand. That
 * cancel sends wait_for_test round its loop to work out its deadline again. The hub keeps weak
 * pointers only, so the subscriber must hold its inbox for as long as it wants moments.
 */
#include "telemetry/moment_hub.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace veyra::telemetry {

namespace asio = boost::asio;

// The moment is recorded before the cancel is posted. A poller that read due() too early is
// therefore woken by the cancel, and one not yet waiting finds the moment itself.
void MomentInbox::post(platform::SystemMoment moment, Clock::time_point now) {
    {
        std::lock_guard lk(m_);
        rule_.on_moment(moment, now);
    }
    // The waiting poller recomputes its wake-up; the timer is only ever touched on its strand.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

std::optional<Clock::time_point> MomentInbox::due() {
    std::lock_guard lk(m_);
    return rule_.due();
}

asio::awaitable<std::uint32_t> MomentInbox::wait_for_test(Clock::time_point turn) {
    for (;;) {
        // A pending early test replaces the regular turn, even one that would come sooner:
        // the moments settle first.
        const auto early = due();
        // With a regular turn 200 ms away and a route change just in, the default timing waits a
        // full second.
        const auto at = early ? *early : turn;
        if (Clock::now() >= at) break;
        timer_.expires_at(at);
        boost::system::error_code ec;
        // The error code is ignored: after expiry or cancel alike, the clock check at the top of
        // the loop decides.
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    std::uint32_t weight = 1;
    {
        std::lock_guard lk(m_);
        // start() also forgets the pending moments, so one posted from here on asks for another
        // test.
        weight = rule_.start();
    }
    co_return weight;
}

void MomentHub::publish(platform::SystemMoment moment) {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<MomentInbox>> live;
    {
        std::lock_guard lk(m_);
        std::erase_if(inboxes_, [](const auto& w) { return w.expired(); });
        // Live inboxes are gathered first and posted to after the hub's lock is released, so the
        // hub's mutex and an inbox's are never held together.
        for (auto& w : inboxes_)
            if (auto in = w.lock()) live.push_back(std::move(in));
    }
    for (auto& in : live) in->post(moment, now);
}

std::shared_ptr<MomentInbox> MomentHub::subscribe(asio::any_io_executor strand) {
    auto in = std::make_shared<MomentInbox>(std::move(strand));
    std::lock_guard lk(m_);
    inboxes_.push_back(in);
    return in;
}

MomentHub& machine_moments() {
    static MomentHub hub;
    return hub;
}

std::optional<std::string> unavailable_notice(const platform::SystemEventStatus& status) {
    const auto& sleep = status.sleep_unavailable;
    const auto& routes = status.routes_unavailable;
    if (!sleep && !routes) return std::nullopt;
    if (sleep && routes) {
        return "[veyra] no sleep or network-change notifications (" + *sleep + "; " + *routes +
               "): the tunnel is checked on its regular schedule only";
    }
    if (sleep) return "[veyra] no sleep notifications (" + *sleep + "): network changes are still watched";
    return "[veyra] no network-change notifications (" + *routes + "): resume from sleep is still watched";
}

}  // namespace veyra::telemetry
