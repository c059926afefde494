/*
 * Fills an Options from up to three sources: a JSON object in the configuration, environment
 * variables, and a switch file named by one more variable. A Reader applies them in that order to
 * the same Options, so a later source replaces what an earlier one set. JSON members go straight
 * to set, while environment text passes through set_env, which for nearly every key builds the
 * JSON value that set expects. A bad or unknown switch ends up as an error text for the caller.
 */
#include "options.hpp"

#include <boost/json/parse.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fake_core {

namespace json = boost::json;

// Skips characters that are not hex digits, so pairs may be spaced: "hex:1b 5B" gives the two
// bytes 0x1b and 0x5b. hi holds the first digit of a pair, or -1 between pairs; a digit left
// without a partner at the end is dropped.
std::string line_bytes(const std::string& item) {
    if (item.rfind("hex:", 0) != 0) return item;
    std::string out;
    int hi = -1;
    for (char c : item.substr(4)) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) hi = v;
        else out.push_back(static_cast<char>(hi * 16 + v)), hi = -1;
    }
    return out;
}

namespace {

// Empty text gives no items and a trailing separator adds none, but an empty item in the middle
// stays: "a,,b," gives "a", "" and "b".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

// Tries the words first, then "upload/download". For "1500/300" the first conversion must stop
// exactly at the slash and the second at the end of the text, so "15x/3" and "15/3x" are refused.
std::optional<TotalsStep> totals_step(const std::string& s) {
    if (s == "close") return TotalsStep{TotalsStep::Close};
    if (s == "500") return TotalsStep{TotalsStep::Status500};
    if (s == "garbage") return TotalsStep{TotalsStep::Garbage};
    if (s == "hang") return TotalsStep{TotalsStep::Hang};
    auto slash = s.find('/');
    if (slash == std::string::npos) return std::nullopt;
    char* end = nullptr;
    TotalsStep t;
    t.upload = std::strtoull(s.c_str(), &end, 10);
    if (end != s.c_str() + slash) return std::nullopt;
    t.download = std::strtoull(s.c_str() + slash + 1, &end, 10);
    if (*end) return std::nullopt;
    return t;
}

}  // namespace

// The fixed words are tested before the number, so "504" and "503" are failures and cannot mean
// delays of that many ms. Empty text needs its own check, since strtoull would leave end at the
// terminator and it would pass as 0.
std::optional<DelayStep> delay_step(const std::string& s) {
    if (s == "504") return DelayStep{DelayStep::Timeout504};
    if (s == "503") return DelayStep{DelayStep::Failed503};
    if (s == "zero") return DelayStep{DelayStep::Zero};
    char* end = nullptr;
    auto v = std::strtoull(s.c_str(), &end, 10);
    if (s.empty() || *end) return std::nullopt;
    return DelayStep{DelayStep::Delay, v};
}

namespace {

// The JSON value may hold a number as signed, unsigned or floating, so all three are taken.
// Negative numbers give nullopt and fractions are cut: 2.9 becomes 2.
std::optional<std::uint64_t> number(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    if (v.is_double() && v.get_double() >= 0) return static_cast<std::uint64_t>(v.get_double());
    return std::nullopt;
}

// Numbers become text, so a delay list may mix 504 and "504". Other kinds become "?", which
// delay_step refuses.
std::string scalar_text(const json::value& v) {
    if (v.is_string()) return std::string(v.get_string());
    if (auto n = number(v)) return std::to_string(*n);
    return "?";
}

// A lone scalar counts as a list of one, so a delay of 25 and of [25] mean the same.
std::vector<std::string> strings(const json::value& v) {
    std::vector<std::string> out;
    if (v.is_array())
        for (auto& e : v.get_array()) out.push_back(scalar_text(e));
    else
        out.push_back(scalar_text(v));
    return out;
}

// Applies switches to the Options it refers to. error keeps the latest failure, and a later good
// switch does not clear it, so one check after a run of calls is enough.
struct Reader {
    Options& o;
    std::optional<std::string> error;

    // Every source ends here except the environment's totals, which set_env fills itself. After a
    // failure a list may be cleared or half filled, so the Options are usable only when error is
    // empty.
    void set(const std::string& key, const json::value& v) {
        auto bad = [&] { error = "fake_core: bad value for " + key; };
        auto num = [&](std::uint64_t& dst) {
            if (auto n = number(v)) dst = *n;
            else bad();
        };
        auto flag = [&](bool& dst) {
            if (v.is_bool()) dst = v.get_bool();
            else bad();
        };
        if (key == "print") o.print = strings(v);
        else if (key == "print_count") num(o.print_count);
        else if (key == "stream") o.stream = scalar_text(v);
        else if (key == "exit_lines") o.exit_lines = strings(v);
        else if (key == "exit_after") {
            if (v.is_number()) o.exit_after = v.to_number<double>();
            else bad();
        } else if (key == "exit_code") {
            // num writes a 64-bit value, so the int field is filled through a temporary.
            std::uint64_t c = 0;
            num(c);
            o.exit_code = static_cast<int>(c);
        } else if (key == "flood") flag(o.flood);
        else if (key == "flood_count") {
            num(o.flood_count);
            // A positive count switches flooding on by itself, while 0 leaves flood as it was.
            // Only a later "flood": false turns it off again.
            o.flood = o.flood || o.flood_count > 0;
        }
        else if (key == "ignore_sigterm") flag(o.ignore_sigterm);
        else if (key == "stop_marker") o.stop_marker = scalar_text(v);
        else if (key == "silent") flag(o.silent);
        else if (key == "no_controller") flag(o.no_controller);
        else if (key == "slow_ms") num(o.slow_ms);
        else if (key == "connections") num(o.connections);
        else if (key == "upload_rate") num(o.upload_rate);
        else if (key == "download_rate") num(o.download_rate);
        else if (key == "request_log") o.request_log = scalar_text(v);
        else if (key == "started_marker") o.started_marker = scalar_text(v);
        else if (key == "tidy_log") o.tidy_log = scalar_text(v);
        else if (key == "environment_file") o.environment_file = scalar_text(v);
        else if (key == "delay_file") o.delay_file = scalar_text(v);
        else if (key == "started_after") {
            if (v.is_number()) o.started_after = v.to_number<double>();
            else bad();
        }
        else if (key == "totals") {
            // Cleared first, so that a later source replaces the script instead of adding to it.
            o.totals.clear();
            if (!v.is_array()) return bad();
            for (auto& e : v.get_array()) {
                std::optional<TotalsStep> t;
                if (e.is_array() && e.get_array().size() == 2) {
                    // A pair such as [1500, 300] is upload, then download; string items use the
                    // same forms as the environment.
                    auto u = number(e.get_array()[0]), d = number(e.get_array()[1]);
                    if (u && d) t = TotalsStep{TotalsStep::Counters, *u, *d};
                } else if (e.is_string()) {
                    t = totals_step(std::string(e.get_string()));
                }
                if (!t) return bad();
                o.totals.push_back(*t);
            }
        } else if (key == "delay" || key == "outbound_delay") {
            // Both lists share one parser and differ only in where the steps go.
            auto& steps = key == "delay" ? o.delay : o.outbound_delay;
            steps.clear();
            for (auto& s : strings(v)) {
                auto d = delay_step(s);
                if (!d) return bad();
                steps.push_back(*d);
            }
        } else {
            // An unknown name is an error, so a misspelt switch stops the start instead of being
            // ignored.
            error = "fake_core: unknown switch " + key;
        }
    }

    // The key decides how the text is read: lines for print and exit_lines, commas for the step
    // lists, then flags, plain texts and seconds. A new key that is not a whole number needs a
    // branch here too.
    void set_env(const std::string& key, const std::string& text) {
        // Only "1" and "true" switch a flag on; other text switches it off without an error.
        auto as_bool = json::value(text == "1" || text == "true");
        if (key == "print" || key == "exit_lines") {
            json::array a;
            for (auto& l : split(text, '\n')) a.emplace_back(l);
            return set(key, a);
        }
        if (key == "totals") {
            o.totals.clear();
            for (auto& s : split(text, ',')) {
                auto t = totals_step(s);
                if (!t) {
                    error = "fake_core: bad value for totals";
                    return;
                }
                o.totals.push_back(*t);
            }
            return;
        }
        if (key == "delay" || key == "outbound_delay") {
            json::array a;
            for (auto& s : split(text, ',')) a.emplace_back(s);
            return set(key, a);
        }
        if (key == "flood" || key == "ignore_sigterm" || key == "silent" || key == "no_controller")
            return set(key, as_bool);
        if (key == "stream" || key == "request_log" || key == "stop_marker" || key == "started_marker" ||
            key == "tidy_log" || key == "environment_file" || key == "delay_file")
            return set(key, json::value(text));
        if (key == "exit_after" || key == "started_after") return set(key, json::value(std::strtod(text.c_str(), nullptr)));
        // The remaining keys are whole numbers, and the whole text must be one: "12x" and empty
        // text are refused.
        char* end = nullptr;
        auto n = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || *end) {
            error = "fake_core: bad value for " + key;
            return;
        }
        set(key, json::value(n));
    }
};

// A switch can be set from the environment only if it is listed here. The order is the order of
// application: flood comes before flood_count, so a FLOOD of 0 with a FLOOD_COUNT of 10 still
// floods ten lines.
constexpr const char* kEnvKeys[] = {"print",       "print_count",    "stream",       "exit_lines",    "exit_after",
                                    "exit_code",   "flood",          "ignore_sigterm", "silent",      "no_controller",
                                    "slow_ms",     "connections",    "upload_rate",  "download_rate", "totals",
                                    "delay",       "request_log",    "flood_count",  "stop_marker",   "started_after",
                                    "started_marker", "tidy_log",     "environment_file", "delay_file",
                                    "outbound_delay"};

}  // namespace

// The configuration member may be null or no object, and then it sets nothing. The switch file is
// applied last, so it also overrides the environment, and it is skipped once an error is known.
std::optional<std::string> read_options(const json::value* member, Options& out) {
    Reader r{out, std::nullopt};
    if (member && member->is_object())
        for (auto& kv : member->get_object()) r.set(std::string(kv.key()), kv.value());
    for (const char* key : kEnvKeys) {
        std::string name = "VEYRA_FAKE_CORE_";
        // print_count is looked up as VEYRA_FAKE_CORE_PRINT_COUNT. The cast to unsigned char is
        // there because toupper is undefined for negative values.
        for (const char* c = key; *c; ++c) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
        if (const char* v = std::getenv(name.c_str())) r.set_env(key, v);
    }
    // A file the test may rewrite while the program runs, so that one core start behaves
    // differently from the next; read afresh at every start, absent means no switches.
    if (const char* path = std::getenv("VEYRA_FAKE_CORE_SWITCH_FILE"); path && !r.error) {
        std::ifstream in(path, std::ios::binary);
        // error is still empty at this point, so a file that cannot be opened counts as success.
        if (!in) return r.error;
        std::stringstream text;
        text << in.rdbuf();
        boost::system::error_code ec;
        auto doc = json::parse(text.str(), ec);
        if (ec || !doc.is_object()) return "fake_core: switch file " + std::string(path) + " is not a JSON object";
        for (auto& kv : doc.get_object()) r.set(std::string(kv.key()), kv.value());
    }
    return r.error;
}

// Tags come in document order, outbounds before endpoints, with duplicates kept. Lists of another
// type and entries without a string tag are passed over, not reported.
std::vector<std::string> outbound_tags(const json::value& doc) {
    std::vector<std::string> tags;
    const auto* obj = doc.if_object();
    if (!obj) return tags;
    for (const char* list : {"outbounds", "endpoints"}) {
        const auto* items = obj->if_contains(list);
        if (!items || !items->is_array()) continue;
        for (const auto& item : items->get_array()) {
            const auto* entry = item.if_object();
            const auto* tag = entry ? entry->if_contains("tag") : nullptr;
            if (tag && tag->is_string()) tags.emplace_back(tag->get_string());
        }
    }
    return tags;
}

}  // namespace fake_core
