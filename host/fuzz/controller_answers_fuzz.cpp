// The controller's answers besides /connections: any bytes as a delay answer must decode
// exactly as simdjson reads it (or be refused when it is not JSON).
#include "telemetry/counters_decoder.hpp"

#include "simdjson_counters.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

using namespace veyra::telemetry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    CountersDecoder decoder;
    decoder.buffer().assign(text);
    std::uint64_t got = 0;
    std::string error;
    const bool ok = decoder.decode_delay(got, error);
    if (!ok && error.empty()) __builtin_trap();

    simdjson::dom::parser validator;
    simdjson::padded_string copy(text);
    if (validator.parse(copy).error()) return 0;
    static constexpr std::string_view kKeys[] = {"delay"};
    std::uint64_t want = 0;
    std::string reference_error;
    veyra::reference::SimdjsonCounters reference;
    const bool reference_ok = reference.decode(decoder.buffer(), kKeys, &want, 1, reference_error);
    if (ok != reference_ok || (ok && got != want)) {
        std::fprintf(stderr, "delay decoders disagree: ours %d (%s), simdjson %d (%s)\n", ok, error.c_str(),
                     reference_ok, reference_error.c_str());
        __builtin_trap();
    }
    return 0;
}
