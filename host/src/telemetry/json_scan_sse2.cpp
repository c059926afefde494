// The block loop on SSE2, which every x86-64 processor has: the kernel for processors
// without AVX2.
#if defined(__x86_64__)
#include "telemetry/json_scan_blocks.hpp"

#include <emmintrin.h>

namespace veyra::telemetry::json_scan::detail {
namespace {

std::uint64_t equal_bytes(const __m128i (&v)[4], char c) {
    const __m128i needle = _mm_set1_epi8(c);
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i)
        m |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], needle)))} << (16 * i);
    return m;
}

struct Sse2 {
    static BlockMasks classify(const char* p) {
        __m128i bytes[4];
        __m128i folded[4];
        // Setting bit 5 maps [ onto { and ] onto }, and nothing else onto either.
        const __m128i case_bit = _mm_set1_epi8(0x20);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            folded[i] = _mm_or_si128(bytes[i], case_bit);
        }
        return {equal_bytes(bytes, '"'), equal_bytes(bytes, '\\'), equal_bytes(folded, '{'), equal_bytes(folded, '}')};
    }
};

}  // namespace

std::size_t skip_container_sse2(const char* data, std::size_t size, std::size_t begin) noexcept {
    return scan_blocks<Sse2>(data, size, begin);
}

}  // namespace veyra::telemetry::json_scan::detail
#endif
