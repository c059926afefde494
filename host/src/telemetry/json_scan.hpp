#pragma once
// Skips one JSON array or object by looking only at quotes, backslashes and brackets, 64
// bytes at a time. This is what lets the /connections decoder pass over a list of ten
// thousand connections at close to memory speed: nothing inside the skipped value is
// interpreted, so its grammar is not checked beyond closed strings and balanced brackets.
#include <cstddef>
#include <string_view>

namespace veyra::telemetry::json_scan {

// Readable bytes the scanner may load past the end of the text; their values never matter.
inline constexpr std::size_t kReadAhead = 64;

enum class Kernel { scalar, sse2, avx2, avx512 };

// The fastest kernel this processor and system support, chosen once.
Kernel best_kernel() noexcept;
// Whether `k` can run here (the scalar kernel always can).
bool kernel_available(Kernel k) noexcept;
std::string_view kernel_name(Kernel k) noexcept;

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// `data[begin - 1]` is the opening bracket of a value that starts outside any string.
// Answers the offset just past its matching closing bracket, or npos when the text ends
// first. `data` must stay readable up to `size + kReadAhead`.
std::size_t skip_container(const char* data, std::size_t size, std::size_t begin,
                           Kernel k = best_kernel()) noexcept;

}  // namespace veyra::telemetry::json_scan
