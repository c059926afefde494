/*
 * Checks the conversions between UTF-8 and UTF-16 and the validity test that goes with them. Valid
 * text must survive both directions unchanged. Broken text must come out with U+FFFD marks in
 * place of the broken units, so it is checked in one direction: a mark cannot be turned back into
 * what it replaced.
 */
#include "util/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veyra {
namespace {

// One text in both encodings. For broken input, one side holds the damage and the other the marked
// result.
struct Both {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// Text that is Unicode converts both ways without loss.
TEST(Utf16, ValidTextRoundTrips) {
    // U+D7FF and U+E000 sit on either side of the surrogate range. The lengths given for
    // "nul_inside" keep the text from ending at its NUL.
    const Both cases[] = {
        {"empty", "", u""},
        {"ascii", "sing-box.exe", u"sing-box.exe"},
        {"two_byte", "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", u"C:\\Users\\\u0418\u0432\u0430\u043D"},
        {"three_byte_last_before_surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"three_byte_first_after_surrogates", "\xEE\x80\x80", u"\uE000"},
        {"bmp_end", "\xEF\xBF\xBF", u"\uFFFF"},
        {"supplementary_first", "\xF0\x90\x80\x80", u"\U00010000"},
        {"supplementary_emoji", "a\xF0\x9F\x94\x92z", u"a\U0001F512z"},
        {"supplementary_last", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"nul_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.name;
        EXPECT_TRUE(is_valid_utf16(c.utf16)) << c.name;
    }
}

// Bytes that are not UTF-8 become one U+FFFD each, and the text after them survives.
TEST(Utf16, InvalidUtf8IsMarkedByteByByte) {
    const Both cases[] = {
        {"lone_continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated_two_byte_at_end", "a\xD0", u"a\uFFFD"},
        {"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"latin1_name", "caf\xE9.txt", u"caf\uFFFD.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.name;
}

// Unpaired surrogates (possible in Windows file names) are marked, never dropped or joined.
TEST(Utf16, UnpairedSurrogatesAreMarked) {
    // EF BF BD is U+FFFD in UTF-8. The split literal keeps "a" from being read as another hex
    // digit.
    const Both cases[] = {
        {"lone_high_at_end", "a\xEF\xBF\xBD", std::u16string(u"a") + char16_t(0xD83D)},
        {"lone_low", "\xEF\xBF\xBDz", std::u16string(1, char16_t(0xDD12)) + u"z"},
        {"reversed_pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{char16_t(0xDD12), char16_t(0xD83D)}},
        {"high_then_letter", "\xEF\xBF\xBD" "a", std::u16string{char16_t(0xD83D), u'a'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.name;
        EXPECT_FALSE(is_valid_utf16(c.utf16)) << c.name;
    }
}

}  // namespace
}  // namespace veyra
