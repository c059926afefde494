#include "telemetry/json_scan.hpp"

namespace veyra::telemetry::json_scan {

namespace detail {
std::size_t skip_container_sse2(const char* data, std::size_t size, std::size_t begin) noexcept;
std::size_t skip_container_avx2(const char* data, std::size_t size, std::size_t begin) noexcept;
std::size_t skip_container_avx512(const char* data, std::size_t size, std::size_t begin) noexcept;
}  // namespace detail

namespace {

// One byte at a time: the fallback on processors without the vector kernels, and an
// independent account of the same rules for checking them. Like the block loop, it lets a
// backslash escape the next byte wherever it stands (valid JSON has none outside strings),
// so the kernels agree on any input, not only on valid JSON.
std::size_t skip_container_scalar(const char* data, std::size_t size, std::size_t begin) noexcept {
    std::size_t depth = 1;
    bool in_string = false;
    for (std::size_t i = begin; i < size; ++i) {
        const char c = data[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (in_string) {
            if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (--depth == 0) return i + 1;
            break;
        default: break;
        }
    }
    return npos;
}

}  // namespace

bool kernel_available(Kernel k) noexcept {
    switch (k) {
    case Kernel::scalar: return true;
#if defined(__x86_64__)
    case Kernel::sse2: return true;
    // These checks include the system's support for saving the wider registers.
    case Kernel::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    case Kernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               kernel_available(Kernel::avx2);
#else
    case Kernel::sse2:
    case Kernel::avx2:
    case Kernel::avx512: return false;
#endif
    }
    return false;
}

Kernel best_kernel() noexcept {
    static const Kernel best = kernel_available(Kernel::avx512) ? Kernel::avx512
                               : kernel_available(Kernel::avx2) ? Kernel::avx2
                               : kernel_available(Kernel::sse2) ? Kernel::sse2
                                                                : Kernel::scalar;
    return best;
}

std::string_view kernel_name(Kernel k) noexcept {
    switch (k) {
    case Kernel::scalar: return "scalar";
    case Kernel::sse2: return "sse2";
    case Kernel::avx2: return "avx2";
    case Kernel::avx512: return "avx512";
    }
    return "unknown";
}

std::size_t skip_container(const char* data, std::size_t size, std::size_t begin, Kernel k) noexcept {
    if (begin >= size) return npos;
#if defined(__x86_64__)
    if (k == Kernel::avx512 && kernel_available(k)) return detail::skip_container_avx512(data, size, begin);
    if (k == Kernel::avx2 && kernel_available(k)) return detail::skip_container_avx2(data, size, begin);
    if (k == Kernel::sse2) return detail::skip_container_sse2(data, size, begin);
#endif
    return skip_container_scalar(data, size, begin);
}

}  // namespace veyra::telemetry::json_scan
