#pragma once
// UTF-8 text: the one validator and decoder, and the few operations built on them.
#include <cstddef>
#include <string_view>

namespace veyra {

// Decodes the scalar value starting at s[i]; answers its length in bytes, or 0 when the
// bytes there are not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);

// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The first `max_chars` characters of a text; bytes that are not UTF-8 each count as one.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// The largest position not after `at` that does not split a character of valid text.
std::size_t char_boundary_before(std::string_view s, std::size_t at);

}  // namespace veyra
