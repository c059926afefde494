/*
 * Decodes UTF-8 strictly, one character at a time, and builds validation, trimming and cutting on
 * that. Walks move forward by the length decode_utf8 returns, and its 0 means malformed bytes,
 * which each caller handles its own way. Trimming the end has to walk backwards, so
 * char_boundary_before first finds where the last character starts.
 */
#include "util/utf8.hpp"

namespace veyra {

// `i` must be inside `s`, since the first byte is read unchecked. After a 0, `cp` may hold a
// half-built value.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_valid_utf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto len = decode_utf8(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    char32_t cp = 0;
    while (!text.empty()) {
        const auto len = decode_utf8(text, 0, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // The last byte may be the tail of a longer character: for E3 80 80 (U+3000) this steps
        // back to E3, and all three bytes go together.
        const auto start = char_boundary_before(text, text.size() - 1);
        if (decode_utf8(text, start, cp) == 0 || !is_unicode_space(cp)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    char32_t cp = 0;
    for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
        const auto len = decode_utf8(text, i, cp);
        i += len == 0 ? 1 : len;
    }
    return text.substr(0, i);
}

// Three steps back are enough, as a character has at most four bytes. An `at` equal to the size is
// already a boundary and comes back unchanged.
std::size_t char_boundary_before(std::string_view s, std::size_t at) {
    std::size_t back = 0;
    while (at > 0 && at < s.size() && back < 3 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at, ++back;
    return at;
}

}  // namespace veyra
