// The block loop on AVX-512 (byte compares straight into 64-bit masks), with carry-less
// multiplication for the string parity. Compiled with -mavx512f -mavx512bw -mpclmul; only
// called after the processor and the system were checked.
#if defined(__x86_64__)
#include "telemetry/json_scan_blocks.hpp"

#include <immintrin.h>

namespace veyra::telemetry::json_scan::detail {
namespace {

struct Avx512 {
    static BlockMasks classify(const char* p) {
        const __m512i bytes = _mm512_loadu_si512(p);
        // Setting bit 5 maps [ onto { and ] onto }, and nothing else onto either.
        const __m512i folded = _mm512_or_si512(bytes, _mm512_set1_epi8(0x20));
        return {_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"')),
                _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\\')),
                _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{')),
                _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}'))};
    }
};

}  // namespace

std::size_t skip_container_avx512(const char* data, std::size_t size, std::size_t begin) noexcept {
    return scan_blocks<Avx512>(data, size, begin);
}

}  // namespace veyra::telemetry::json_scan::detail
#endif
