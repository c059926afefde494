#include "shell/frame_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace veyra::shell;

TEST(ShellFrameKey, OnlyMessagesCarryingTheKeyReachTheHost) {
    const std::string key = make_frame_key();
    ASSERT_EQ(key.size(), 64u);
    std::string wrong = key;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        std::string message;
        std::optional<std::string> request;
    } cases[] = {
        {keyed_message(key, R"({"cmd":"get_status"})"), R"({"cmd":"get_status"})"},
        {keyed_message(key, "line\nbreaks\n"), "line\nbreaks\n"},
        {keyed_message(key, ""), ""},
        {R"({"cmd":"get_status"})", std::nullopt},                // an iframe posting as the page once did
        {keyed_message(wrong, R"({"cmd":"get_status"})"), std::nullopt},
        {keyed_message(key.substr(0, 63), "{}"), std::nullopt},   // a key cut short
        {key, std::nullopt},                                       // no separator
        {key + R"({"cmd":"get_status"})", std::nullopt},
        {"\n" + key + "\n{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = request_of_top_frame(c.message, key);
        ASSERT_EQ(got.has_value(), c.request.has_value()) << c.message;
        if (got) EXPECT_EQ(std::string(*got), *c.request);
    }
    EXPECT_FALSE(request_of_top_frame("\n{}", "")) << "no key is never a match";
}

TEST(ShellFrameKey, EachStartMakesADifferentKey) {
    const std::string a = make_frame_key(), b = make_frame_key();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
