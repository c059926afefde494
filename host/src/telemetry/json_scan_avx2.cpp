// The block loop on AVX2, with carry-less multiplication for the string parity.
// Compiled with -mavx2 -mpclmul; only called after the processor was checked.
#if defined(__x86_64__)
#include "telemetry/json_scan_blocks.hpp"

#include <immintrin.h>

namespace veyra::telemetry::json_scan::detail {
namespace {

std::uint64_t equal_bytes(__m256i lo, __m256i hi, char c) {
    const __m256i needle = _mm256_set1_epi8(c);
    const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
    const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
    return l | (std::uint64_t{h} << 32);
}

struct Avx2 {
    static BlockMasks classify(const char* p) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // Setting bit 5 maps [ onto { and ] onto }, and nothing else onto either.
        const __m256i case_bit = _mm256_set1_epi8(0x20);
        const __m256i lo_folded = _mm256_or_si256(lo, case_bit);
        const __m256i hi_folded = _mm256_or_si256(hi, case_bit);
        return {equal_bytes(lo, hi, '"'), equal_bytes(lo, hi, '\\'), equal_bytes(lo_folded, hi_folded, '{'),
                equal_bytes(lo_folded, hi_folded, '}')};
    }
};

}  // namespace

std::size_t skip_container_avx2(const char* data, std::size_t size, std::size_t begin) noexcept {
    return scan_blocks<Avx2>(data, size, begin);
}

}  // namespace veyra::telemetry::json_scan::detail
#endif
