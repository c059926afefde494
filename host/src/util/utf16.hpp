#pragma once
// UTF-16 text, as Windows takes and gives it at the system edge; the program's own text is
// UTF-8 everywhere else.
#include <string>
#include <string_view>

namespace veyra {

// Each byte that is not part of valid UTF-8 becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// Whether every surrogate is paired.
bool is_valid_utf16(std::u16string_view utf16);

// Each unpaired surrogate becomes one U+FFFD, so system text that is not Unicode (a file
// name with a stray surrogate) still reads, marked where it was not.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace veyra
