// Any input: the skipper kernels must agree with the byte-by-byte one. Input that a full
// JSON validator accepts: the counters decoder must reach the same result as simdjson.
#include "telemetry/counters_decoder.hpp"
#include "telemetry/json_scan.hpp"

#include "simdjson_counters.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

using namespace veyra::telemetry;
using veyra::PaddedBuffer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The added "[" puts offset 1 inside a container whatever the input is: "1,2]" becomes "[1,2]"
    // and the scan starts at the 1. The scalar kernel's result is the one the others must match.
    PaddedBuffer bracketed;
    bracketed.append("[", 1);
    bracketed.append(text.data(), text.size());
    const auto expected = json_scan::skip_container(bracketed.data(), bracketed.size(), 1, json_scan::Kernel::scalar);
    for (auto k : {json_scan::Kernel::sse2, json_scan::Kernel::avx2, json_scan::Kernel::avx512}) {
        // Kernels this processor can't run are passed over, so what gets compared depends on the
        // machine.
        if (!json_scan::kernel_available(k)) continue;
        if (json_scan::skip_container(bracketed.data(), bracketed.size(), 1, k) != expected) {
            std::fprintf(stderr, "kernel %s disagrees\n", std::string(json_scan::kernel_name(k)).c_str());
            __builtin_trap();
        }
    }

    CountersDecoder decoder;
    decoder.buffer().assign(text);
    TrafficTotals got;
    std::string error;
    const bool ok = decoder.decode_traffic(got, error);

    simdjson::dom::parser validator;
    // simdjson may read past the end of its input, so the validator gets a padded copy rather than
    // the fuzzer's bytes.
    simdjson::padded_string copy(text);
    if (validator.parse(copy).error()) return 0;  // invalid JSON: only "no crash" is asked
    static constexpr std::string_view kKeys[] = {"uploadTotal", "downloadTotal"};
    std::uint64_t want[2];
    std::string reference_error;
    veyra::reference::SimdjsonCounters reference;
    const bool reference_ok = reference.decode(decoder.buffer(), kKeys, want, 2, reference_error);
    // Both must accept or both refuse. The totals are compared only when both succeeded, as want
    // has no initial value and a refusal may leave it unset.
    if (ok != reference_ok || (ok && (got.upload != want[0] || got.download != want[1]))) {
        std::fprintf(stderr, "decoders disagree: ours %d (%s), simdjson %d (%s)\n", ok, error.c_str(), reference_ok,
                     reference_error.c_str());
        __builtin_trap();
    }
    return 0;
}
