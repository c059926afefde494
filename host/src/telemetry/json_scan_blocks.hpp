#pragma once
// The 64-byte block loop behind the vector kernels. Each kernel's translation unit is
// compiled for its own instruction set and includes this file, so everything here has
// internal linkage and uses compiler builtins only: an inline function compiled for a wider
// instruction set must never be shared with code that runs on any processor.
#include <cstddef>
#include <cstdint>

#if defined(__PCLMUL__)
#include <wmmintrin.h>
#endif

namespace veyra::telemetry::json_scan {
namespace {

struct BlockMasks {
    std::uint64_t quote;
    std::uint64_t backslash;
    std::uint64_t open;   // [ or {
    std::uint64_t close;  // ] or }
};

// The bytes of the block that a backslash escapes. `carry` is 1 when the block's first byte
// is escaped by the last byte of the previous block, and is set the same way for the next.
// A backslash that is itself escaped starts nothing, so runs pair up from their first byte.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) {
    std::uint64_t escaped = carry;
    backslash &= ~carry;
    carry = 0;
    while (backslash) {
        const std::uint64_t first = backslash & (0 - backslash);
        if (first >> 63) {
            carry = 1;
            break;
        }
        escaped |= first << 1;
        backslash &= ~(first | (first << 1));
    }
    return escaped;
}

// Bit i of the result is the parity of bits 0..i of `x`.
inline std::uint64_t prefix_xor(std::uint64_t x) {
#if defined(__PCLMUL__)
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
#else
    for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
    return x;
#endif
}

// `Isa` supplies `classify(const char*)`, the masks of one 64-byte block.
template <class Isa>
std::size_t scan_blocks(const char* data, std::size_t size, std::size_t begin) {
    std::uint64_t escape_carry = 0;
    std::uint64_t in_string = 0;  // all ones while a string runs on from the previous block
    std::uint64_t depth = 1;
    for (std::size_t at = begin; at < size; at += 64) {
        BlockMasks m = Isa::classify(data + at);
        if (const std::size_t left = size - at; left < 64) {
            // The bytes past the end are padding with any value. Quotes and backslashes there
            // only change the state of bytes after them, so cutting off the brackets is enough.
            const std::uint64_t valid = (std::uint64_t{1} << left) - 1;
            m.open &= valid;
            m.close &= valid;
        }
        const std::uint64_t escaped = (m.backslash | escape_carry) ? escaped_bytes(m.backslash, escape_carry) : 0;
        // Set from an opening quote up to, not including, its closing quote.
        const std::uint64_t strings = prefix_xor(m.quote & ~escaped) ^ in_string;
        in_string = 0 - (strings >> 63);
        const std::uint64_t open = m.open & ~(strings | escaped);
        const std::uint64_t close = m.close & ~(strings | escaped);
        const auto closes = static_cast<std::uint64_t>(__builtin_popcountll(close));
        if (closes < depth) {
            depth += static_cast<std::uint64_t>(__builtin_popcountll(open)) - closes;
            continue;
        }
        // Depth may reach zero inside this block: walk its brackets in order.
        for (std::uint64_t brackets = open | close; brackets; brackets &= brackets - 1) {
            const std::uint64_t bit = brackets & (0 - brackets);
            if (open & bit)
                ++depth;
            else if (--depth == 0)
                return at + static_cast<std::size_t>(__builtin_ctzll(bit)) + 1;
        }
    }
    return static_cast<std::size_t>(-1);
}

}  // namespace
}  // namespace veyra::telemetry::json_scan
