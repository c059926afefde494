#pragma once
// HTTP(S) GET for the updater: the manifest and the package, streamed in chunks with limits
// on size and time. Blocking; runs on the host's blocking pool. TLS uses the system's trust
// store with host-name checks; no proxy is used.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veyra::update {

struct FetchLimits {
    std::uint64_t max_bytes = 64 * 1024;
    std::chrono::milliseconds idle{30'000};    // longest wait for any progress
    std::chrono::milliseconds total{60'000};   // the whole exchange, redirects included
};

struct FetchHandlers {
    // Once the response head of the final answer (status 200) is in; the length when sent.
    std::function<void(std::optional<std::uint64_t> length)> on_start;
    // Each received piece of the body; answer false to stop the transfer.
    std::function<bool(std::span<const std::uint8_t> chunk)> on_chunk;
};

struct FetchResult {
    unsigned status = 0;  // 0 when no response arrived
    std::string error;    // "" when the body arrived whole
};

// GET `url` (http:// or https://), following up to five redirects. The body is streamed to
// the handlers only for a 200 answer; any other status ends the call with that status.
FetchResult fetch(std::string_view url, const FetchLimits& limits, const FetchHandlers& handlers);

}  // namespace veyra::update
