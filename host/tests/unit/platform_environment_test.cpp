/*
 * Checks how merged_environment builds the variable list for a child process: inherited entries
 * keep their order, those whose name is overridden drop out, and the overrides follow at the end.
 * The NameCase argument decides whether names differing only in letter case are the same variable.
 */
#include "platform/common/environment.hpp"

#include <gtest/gtest.h>

namespace veyra::platform {
namespace {

using Overrides = std::vector<std::pair<std::string, std::string>>;
using Entries = std::vector<std::string>;

struct Case {
    const char* name;
    NameCase names;
    Entries inherited;
    Overrides overrides;
    // Compared as a whole list, so the order counts as well as the contents. An override with an
    // empty value stays as "HTTPS_PROXY=" and doesn't remove the variable.
    Entries expected;
};

TEST(ChildEnvironment, OverridesReplaceInheritedVariables) {
    // When overrides share a name, the last one decides the spelling, value and place: HTTP_PROXY,
    // B, http_proxy with case ignored gives B=2 and then http_proxy=. An entry starting with "="
    // isn't matched by the override C:, so both remain.
    const Case cases[] = {
        {"nothing_to_change", NameCase::sensitive, {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
        {"replaced_goes_last_in_override_order", NameCase::sensitive, {"A=1", "HTTPS_PROXY=x", "B=2"},
         {{"HTTPS_PROXY", ""}, {"C", "3"}}, {"A=1", "B=2", "HTTPS_PROXY=", "C=3"}},
        {"posix_names_keep_their_case", NameCase::sensitive, {"https_proxy=x"}, {{"HTTPS_PROXY", ""}},
         {"https_proxy=x", "HTTPS_PROXY="}},
        {"windows_names_ignore_case", NameCase::ignored, {"Path=C:\\x", "https_proxy=x"}, {{"HTTPS_PROXY", ""}},
         {"Path=C:\\x", "HTTPS_PROXY="}},
        {"a_name_is_not_a_prefix", NameCase::sensitive, {"HTTP=1", "HTTP_PROXY_X=2"}, {{"HTTP_PROXY", "p"}},
         {"HTTP=1", "HTTP_PROXY_X=2", "HTTP_PROXY=p"}},
        {"value_holding_equals_signs", NameCase::sensitive, {"A=b=c"}, {{"B", "x=y"}}, {"A=b=c", "B=x=y"}},
        {"hidden_drive_entries_kept_whole", NameCase::ignored, {"=C:=C:\\dir", "=ExitCode=00000000"}, {{"C:", "x"}},
         {"=C:=C:\\dir", "=ExitCode=00000000", "C:=x"}},
        {"entry_without_value", NameCase::sensitive, {"FLAG", "A=1"}, {{"FLAG", "on"}}, {"A=1", "FLAG=on"}},
        // Both spellings of a proxy variable are one variable on Windows, so the block holds
        // it once; on POSIX they are two.
        {"windows_overrides_of_one_name_give_one_entry", NameCase::ignored, {"http_proxy=x", "A=1"},
         {{"HTTP_PROXY", ""}, {"B", "2"}, {"http_proxy", ""}}, {"A=1", "B=2", "http_proxy="}},
        {"posix_overrides_differing_in_case_kept", NameCase::sensitive, {"http_proxy=x"},
         {{"HTTP_PROXY", ""}, {"http_proxy", ""}}, {"HTTP_PROXY=", "http_proxy="}},
        {"later_override_of_the_same_name_wins", NameCase::sensitive, {}, {{"A", "1"}, {"A", "2"}}, {"A=2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merged_environment(c.inherited, c.overrides, c.names), c.expected) << c.name;
}

}  // namespace
}  // namespace veyra::platform
