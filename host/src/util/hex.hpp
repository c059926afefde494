#pragma once
// Hexadecimal digits: secrets and file-name suffixes in lowercase, percent-escapes in capitals.
#include <cstddef>
#include <string>

namespace veyra {

inline char hex_digit(unsigned value, bool upper = false) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// Two lowercase digits per byte, high nibble first.
inline std::string to_hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(hex_digit(bytes[i] >> 4));
        out.push_back(hex_digit(bytes[i]));
    }
    return out;
}

}  // namespace veyra
