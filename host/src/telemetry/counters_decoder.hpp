#pragma once
// Decodes the few unsigned counters the pollers need from a controller answer. Members of
// the top-level object are read one by one; any other member's value is stepped over by
// the block skipper without being interpreted, so a list of thousands of connections costs
// little more than reading its bytes once.
#include "util/padded_buffer.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace veyra::telemetry {

struct TrafficTotals {
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
};

// One decoder per poller: it owns the body buffer reused from poll to poll.
class CountersDecoder {
public:
    // The buffer the response body is read into.
    PaddedBuffer& buffer() noexcept { return buffer_; }

    // The buffer as a /connections document: top-level `uploadTotal` and `downloadTotal`,
    // a missing one counting as 0. False with `error` set when the body is not a JSON
    // object, a counter is given twice, or a counter is not an unsigned integer.
    bool decode_traffic(TrafficTotals& out, std::string& error);

    // The buffer as a delay answer: top-level `delay`, missing counting as 0.
    bool decode_delay(std::uint64_t& out, std::string& error);

private:
    bool decode(const std::string_view* keys, std::uint64_t* values, std::size_t n, std::string& error);

    PaddedBuffer buffer_;
};

}  // namespace veyra::telemetry
