#pragma once
// The one shared host state. Each field has its own lock and no code path holds two at
// once: take one, copy or write, release, then take the next.
#include "runtime/core_run.hpp"
#include "util/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyra {

// The statistics record answered by get_stats.
struct ConnectionStats {
    std::uint64_t upload_bps = 0;
    std::uint64_t download_bps = 0;
    std::uint64_t session_seconds = 0;
    std::uint64_t ping_ms = 0;
    bool tunnel_healthy = false;
    bool tunnel_verified = false;
    std::string check_failure;
};

// What the pollers measure; what the delay tests tell about the tunnel belongs to the core's run.
struct TrafficFigures {
    std::uint64_t upload_bps = 0;
    std::uint64_t download_bps = 0;
    std::uint64_t session_seconds = 0;
    std::uint64_t ping_ms = 0;
};

// A value behind an ordinary blocking lock, held only for a copy or a replacement.
template <class T>
class Locked {
public:
    T get() const {
        std::lock_guard lk(m_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lk(m_);
        value_ = std::move(v);
    }

private:
    mutable std::mutex m_;
    T value_{};
};

struct SingboxState {
    AsyncGuarded<std::vector<std::string>> recent_errors;
    Locked<std::string> clash_secret;
    AsyncGuarded<CoreRun> run;  // the run slot, generation, start time, last error, the tunnel's state
    AsyncGuarded<TrafficFigures> stats;
};

// Observes the core's run under its lock and names the event that happened, or nothing.
using CoreEventSource = std::function<std::optional<CoreEvent>(const CoreRun&)>;
// Carries out one action while the run's lock is still held, answering true; false for an
// action that must wait until the lock is released.
using UnderRunLock = std::function<boost::asio::awaitable<bool>(const CoreAction&)>;

// Applies one event to the core's run under its lock. Actions are carried out in order:
// `under_lock` takes them until the first one it declines (so nothing can slip in between
// ending a core and its core.pid); that one and all after it are answered, for the caller
// to carry out once the lock is released.
boost::asio::awaitable<std::vector<CoreAction>> apply_core_event(SingboxState& state, const CoreEventSource& source,
                                                                 const UnderRunLock& under_lock);

// Whether the run slot still holds `generation`.
boost::asio::awaitable<bool> run_is_current(SingboxState& state, std::uint64_t generation);

}  // namespace veyra
