#include "platform/common/environment.hpp"

#include <algorithm>
#include <iterator>

namespace veyra::platform {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_variable(std::string_view a, std::string_view b, NameCase names) {
    if (names == NameCase::sensitive) return a == b;
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::vector<std::string> merged_environment(const std::vector<std::string>& inherited,
                                            const std::vector<std::pair<std::string, std::string>>& overrides,
                                            NameCase names) {
    std::vector<std::string> env;
    for (const auto& entry : inherited) {
        const std::string_view text(entry);
        const auto name = text.substr(0, text.find('=', 1));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto& o) { return same_variable(name, o.first, names); });
        if (!replaced) env.push_back(entry);
    }
    // A later override of a name replaces an earlier one: a block holding one variable twice
    // (on Windows, two spellings of one name) leaves which value a child reads to chance.
    for (auto o = overrides.begin(); o != overrides.end(); ++o) {
        const bool overridden_later = std::any_of(std::next(o), overrides.end(),
                                                  [&](const auto& later) { return same_variable(o->first, later.first, names); });
        if (!overridden_later) env.push_back(o->first + "=" + o->second);
    }
    return env;
}

}  // namespace veyra::platform
