// libFuzzer target: any bytes, read as a whole file and as a bare payload, must end in a
// DecodeError or a canonical set.
#include "srs.hpp"

#include <cstdlib>

namespace g = veyra::geoip;

namespace {

void check(const std::vector<g::IpRange>& ranges) {
    if (g::canonical_ranges(ranges) != ranges) std::abort();
    if (g::parse_payload(g::encode_payload(ranges)) != ranges) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        check(g::decode(bytes).ranges);
    } catch (const g::DecodeError&) {
    }
    try {
        check(g::parse_payload(bytes));
    } catch (const g::DecodeError&) {
    }
    return 0;
}
