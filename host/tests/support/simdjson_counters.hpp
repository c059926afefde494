#pragma once
// The counters read with simdjson On-Demand: an independent decoder the production one is
// checked against on generated documents, and compared with in the benchmark.
#include "util/padded_buffer.hpp"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace veyra::reference {

class SimdjsonCounters {
public:
    // Same contract as the production decoder: members missing count as 0; a member given
    // twice or not an unsigned integer, or a body that is not one JSON object, fails.
    bool decode(const PaddedBuffer& body, const std::string_view* keys, std::uint64_t* values,
                std::size_t n, std::string& error);

private:
    simdjson::ondemand::parser parser_;
    std::size_t capacity_ = 0;
};

}  // namespace veyra::reference
