#pragma once
// The one shared host state. Each field has its own lock and no code path holds two at
// once: take one, copy or write, release, then take the next.
#include "util/async_mutex.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyra {

class CoreChild;  // the spawned core process; defined by the supervisor

struct ConnectionStats {
    std::uint64_t upload_bps = 0;
    std::uint64_t download_bps = 0;
    std::uint64_t session_seconds = 0;
    std::uint64_t ping_ms = 0;
    bool tunnel_healthy = false;
};

struct RunningCore {
    // Absent in a record put back after the start-up window found the slot emptied.
    std::shared_ptr<CoreChild> child;
    std::uint64_t generation = 0;
    std::uint32_t pid = 0;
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
    AsyncGuarded<std::optional<std::string>> last_error;
    Locked<std::string> clash_secret;
    AsyncGuarded<std::optional<RunningCore>> running;
    AsyncGuarded<ConnectionStats> stats;
    std::atomic<std::uint64_t> generation{0};
    AsyncGuarded<std::optional<std::chrono::steady_clock::time_point>> started_at;
};

}  // namespace veyra
