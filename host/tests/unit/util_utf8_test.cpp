/*
 * Checks which byte strings is_valid_utf8 accepts, with the refused ones each breaking a different
 * rule of the encoding.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veyra {
namespace {

TEST(Utf8, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The last case gives its length, so the NUL inside is really tested as valid.
    const Case cases[] = {
        {"plain", true},
        {"привет", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace veyra
