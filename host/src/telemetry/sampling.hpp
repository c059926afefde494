#pragma once
// The traffic poller's arithmetic and bookkeeping as plain values, so it can be stepped
// without sockets or clocks: rates from two samples, the consecutive-failure count, and the
// one journal entry a run may write. The delay tests have their own rule (tunnel_check.hpp).
#include "telemetry/counters_decoder.hpp"
#include "util/utf8.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::telemetry {

using Clock = std::chrono::steady_clock;

struct Rates {
    std::uint64_t upload_bps = 0;
    std::uint64_t download_bps = 0;
};

// Bytes per second for a counter delta over `elapsed` seconds, the interval never counted
// as shorter than 1 ms; truncated toward zero and capped at the 64-bit maximum.
std::uint64_t bytes_per_second(std::uint64_t previous, std::uint64_t current, Clock::duration elapsed);

// Whole seconds from `since` to `now`; 0 when there is no start or it lies in the future.
std::uint64_t whole_seconds_since(std::optional<Clock::time_point> since, Clock::time_point now);

// The label naming the HTTP client inside the transport-failure journal entry.
inline constexpr std::string_view kHttpClientLabel = "beast";

class TrafficSampler {
public:
    // A decoded answer: the rates to store (0 and 0 for the first sample of a run).
    Rates on_success(TrafficTotals totals, Clock::time_point now);
    // No response arrived. Answers the journal entry when this failure is the one to report.
    std::optional<std::string> on_transport_failure(std::string_view description);
    // A response arrived but its body could not be read or decoded.
    std::optional<std::string> on_decode_failure(unsigned http_status, std::string_view description);

    std::uint32_t failures() const { return failures_; }
    bool journaled() const { return journaled_; }

private:
    bool count_failure();

    struct Sample {
        TrafficTotals totals;
        Clock::time_point at;
    };
    std::optional<Sample> previous_;
    std::uint32_t failures_ = 0;
    bool journaled_ = false;
};

}  // namespace veyra::telemetry
