#pragma once
// HTTP(S) GET for the updater: the manifest and the package, streamed in chunks with limits
// on size and time, over the host's one HTTP client. Blocking; runs on the host's blocking
// pool. TLS uses the system's trust store with host-name checks; no proxy is used.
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
    std::chrono::milliseconds total{60'000};  // the whole exchange
};

struct FetchHandlers {
    // Before the first piece of the body; the length when the server sent one.
    std::function<void(std::optional<std::uint64_t> length)> on_start;
    // Each received piece of the body; answer false to stop the transfer.
    std::function<bool(std::span<const std::uint8_t> chunk)> on_chunk;
};

struct FetchResult {
    unsigned status = 0;  // 0 when no response arrived
    std::string error;    // "" when the body arrived whole
};

// GET `url` (http:// or https://; redirects are not followed). Any status but 200 ends the
// call with that status as its error.
FetchResult fetch(std::string_view url, const FetchLimits& limits, const FetchHandlers& handlers);

}  // namespace veyra::update
