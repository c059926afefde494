/*
 * Turns address and hex literals into the ranges and byte vectors that tests compare. Range lists
 * are built pair by pair, both ends going through the same address parser, and malformed text
 * throws std::invalid_argument instead of yielding a wrong value.
 */
#pragma once
// Small builders shared by the rule-set tests: ranges from address text, bytes from hex text.
#include "ip_range.hpp"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::geoip::test {

inline Address addr(std::string_view text) {
    auto a = parse_address(text);
    if (!a) throw std::invalid_argument("test address does not parse: " + std::string(text));
    return *a;
}

inline IpRange range(std::string_view first, std::string_view last) {
    const Address a = addr(first), b = addr(last);
    if (a.family != b.family) throw std::invalid_argument("test range mixes families");
    return {a.family, a.value, b.value};
}

// Order and duplicates are kept as written; nothing is sorted or merged.
inline std::vector<IpRange> ranges(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<IpRange> out;
    for (const auto& [a, b] : list) out.push_back(range(a, b));
    return out;
}

// Hex digits, with any whitespace between bytes for readability.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Holds the high digit of a half-read byte, or -1 between bytes; whitespace leaves it alone,
    // so "1 f" reads like "1f".
    int pending = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // 'F' gives 15; 'g' gives 16 and '-' a negative number, so the range check rejects both.
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (v < 0 || v > 15) throw std::invalid_argument("bad hex digit in test data");
        if (pending < 0) {
            pending = v;
        } else {
            // "1f" becomes 1 * 16 + 15 = 31.
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    if (pending >= 0) throw std::invalid_argument("odd number of hex digits in test data");
    return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A space follows each range, the last included; an empty list gives an empty string.
inline std::string describe(const std::vector<IpRange>& list) {
    std::string out;
    for (const auto& r : list) out += format_range(r) + " ";
    return out;
}

}  // namespace veyra::geoip::test
