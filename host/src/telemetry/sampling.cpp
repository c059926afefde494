/*
 * Turns successive readings of byte counters into rates and decides which failed fetch gets a
 * journal entry. TrafficSampler keeps the last good sample, so a rate needs two successes;
 * failures leave that sample alone, and the next rate is averaged over the gap. Both kinds of
 * failure share one count and one journal flag, and a success clears only the count.
 */
#include "telemetry/sampling.hpp"

#include <limits>

namespace veyra::telemetry {

namespace {
constexpr std::uint32_t kFailuresBeforeJournal = 5;
constexpr std::size_t kDescriptionChars = 120;
}  // namespace

std::uint64_t bytes_per_second(std::uint64_t previous, std::uint64_t current, Clock::duration elapsed) {
    // A counter that fell, as after a restart, gives 0; the unsigned subtraction below would
    // otherwise wrap.
    if (current <= previous) return 0;
    const std::uint64_t delta = current - previous;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns < 0) ns = 0;
    // 1500 bytes over 500 ms give 3000; with no time elapsed the 1 ms floor avoids a division by
    // zero.
    const double seconds = std::max(static_cast<double>(ns / 1'000'000'000) +
                                        static_cast<double>(ns % 1'000'000'000) / 1e9,
                                    0.001);
    const double rate = static_cast<double>(delta) / seconds;
    // 2^64 as a double; anything at or above it does not fit.
    if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

std::uint64_t whole_seconds_since(std::optional<Clock::time_point> since, Clock::time_point now) {
    // A start in the future would make a negative duration, which the cast would turn into a huge
    // number.
    if (!since || *since > now) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *since).count());
}

Rates TrafficSampler::on_success(TrafficTotals totals, Clock::time_point now) {
    failures_ = 0;
    Rates r;
    if (previous_) {
        const auto elapsed = now >= previous_->at ? now - previous_->at : Clock::duration::zero();
        r.upload_bps = bytes_per_second(previous_->totals.upload, totals.upload, elapsed);
        r.download_bps = bytes_per_second(previous_->totals.download, totals.download, elapsed);
    }
    previous_ = Sample{totals, now};
    return r;
}

bool TrafficSampler::count_failure() {
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    // Equality lets only the fifth failure in a row through: four failures, a success and four
    // more report nothing.
    if (failures_ != kFailuresBeforeJournal || journaled_) return false;
    journaled_ = true;
    return true;
}

std::optional<std::string> TrafficSampler::on_transport_failure(std::string_view description) {
    if (!count_failure()) return std::nullopt;
    std::string entry = "[clash-api] " + std::to_string(failures_) + " failures fetching /connections; ";
    entry.append(kHttpClientLabel).append(": ").append(cut_chars(description, kDescriptionChars));
    return entry;
}

std::optional<std::string> TrafficSampler::on_decode_failure(unsigned http_status, std::string_view description) {
    if (!count_failure()) return std::nullopt;
    std::string entry = "[clash-api] /connections decode HTTP=" + std::to_string(http_status) + ": ";
    entry.append(cut_chars(description, kDescriptionChars));
    return entry;
}

}  // namespace veyra::telemetry
