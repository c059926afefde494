/*
 * Prepares the text of the core's configuration and keeps the file with its process id.
 * fill_rule_set_path either puts an escaped path in place of the placeholder or hands the text to
 * the pruning, which works on the parsed document. The pid functions all go through core_pid_path;
 * without an app data directory, reading gives nullopt while writing and removing do nothing.
 */
#include "core/core_files.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/hex.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace veyra {

namespace json = boost::json;
namespace fs = std::filesystem;

// Searches the original text only, so a `with` that contains `what` cannot be replaced again or
// loop. In "aXbX", replacing "X" by "YY" copies "a" and "b" around the new text and gives
// "aYYbYY".
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // An empty `what` matches everywhere without moving `from` on, so the loop would never end.
    if (what.empty()) return;
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from).append(with);
        from = at + what.size();
    }
    // `from` is still 0 only when nothing matched; the text then stays untouched.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

std::string rule_set_path_literal(std::string_view path) {
    std::string p(path);
    // The longer prefix has to be tested first, because such a path also starts with the shorter
    // one. \\?\UNC\srv\share becomes \\srv\share; the other branch would leave UNC\srv\share.
    if (p.starts_with(R"(\\?\UNC\)")) p = R"(\\)" + p.substr(8);
    else if (p.starts_with(R"(\\?\)")) p = p.substr(4);
    // Doubling backslashes suffices where paths cannot hold quotes or control characters;
    // here they can, and an unescaped one would break the document.
    std::string out;
    out.reserve(p.size() + 8);
    for (char c : p) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else out += c;
    }
    return out;
}

namespace {

// One match is enough: a rule that names geoip-ru beside other sets counts, and is then removed as
// a whole.
bool holds_geoip_rule_set(const json::value& rule) {
    const auto* obj = rule.if_object();
    if (!obj) return false;
    const auto* sets = obj->if_contains("rule_set");
    if (!sets || !sets->is_array()) return false;
    for (const auto& s : sets->get_array())
        if (s.is_string() && s.get_string() == "geoip-ru") return true;
    return false;
}

// Rebuilds the value recursively with object members in byte order of their keys. Array elements
// keep their places, because order carries meaning there, as in the list of route rules.
json::value sorted(const json::value& v) {
    if (const auto* obj = v.if_object()) {
        std::vector<const json::key_value_pair*> members;
        for (const auto& kv : *obj) members.push_back(&kv);
        std::stable_sort(members.begin(), members.end(),
                         [](auto* a, auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
        json::object out;
        out.reserve(members.size());
        for (auto* kv : members) out.emplace(kv->key(), sorted(kv->value()));
        return out;
    }
    if (const auto* arr = v.if_array()) {
        json::array out;
        out.reserve(arr->size());
        for (const auto& e : *arr) out.push_back(sorted(e));
        return out;
    }
    return v;
}

}  // namespace

std::string prune_rule_set_references(const std::string& config) {
    std::error_code ec;
    json::value doc = read_json(config, 512, ec);
    if (ec) return config;
    if (auto* root = doc.if_object()) {
        if (auto* route = root->if_contains("route"); route && route->is_object()) {
            auto& r = route->get_object();
            if (auto* rules = r.if_contains("rules"); rules && rules->is_array()) {
                auto& list = rules->get_array();
                // erase returns the element after the removed one, so the iterator advances only
                // when a rule is kept; advancing in both cases would skip the neighbour of a
                // removed rule.
                for (auto it = list.begin(); it != list.end();) {
                    if (holds_geoip_rule_set(*it)) it = list.erase(it);
                    else ++it;
                }
            }
            r.erase("rule_set");
        }
        if (auto* inbounds = root->if_contains("inbounds"); inbounds && inbounds->is_array()) {
            for (auto& in : inbounds->get_array())
                if (auto* o = in.if_object()) o->erase("route_exclude_address_set");
        }
    }
    return json::serialize(sorted(doc));
}

std::string fill_rule_set_path(std::string config, const std::optional<std::string>& rule_set_path) {
    if (!rule_set_path) return prune_rule_set_references(config);
    // The literal comes without surrounding quotes, so the placeholder has to stand inside a JSON
    // string in the configuration.
    replace_all(config, kGeoipPlaceholder, rule_set_path_literal(*rule_set_path));
    return config;
}

std::string fallback_controller_secret(std::uint64_t high, std::uint64_t low, std::uintptr_t address) {
    unsigned __int128 v = (static_cast<unsigned __int128>(high) << 64) | low;
    v ^= static_cast<unsigned __int128>(address);
    std::string half(32, '0');
    for (int i = 31; i >= 0; --i, v >>= 4) half[static_cast<std::size_t>(i)] = hex_digit(static_cast<unsigned>(v & 0xF));
    return half + half;
}

std::string make_controller_secret() {
    unsigned char bytes[32];
    if (platform::system_random(bytes, sizeof bytes)) return to_hex(bytes, sizeof bytes);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    char local = 0;
    return fallback_controller_secret(0, static_cast<std::uint64_t>(ns), reinterpret_cast<std::uintptr_t>(&local));
}

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && ws(text.back())) text.remove_suffix(1);
    // std::from_chars takes no leading plus, so one is dropped here: " +42\n" gives 42, while
    // "++42" is refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Parsing stops at the first non-digit, so `p` must have reached the end: "12x" is no pid
    // rather than 12. A number too large for 32 bits, such as 4294967296, fails through `ec`.
    if (text.empty() || ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<fs::path> core_pid_path() {
    auto dir = platform::app_data_dir();
    if (auto* p = std::get_if<fs::path>(&dir)) return *p / std::string(kCorePidFileName);
    return std::nullopt;
}

std::optional<std::uint32_t> read_core_pid() {
    auto path = core_pid_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early; gcount tells how many bytes came, and
    // the zero padding after them would make the parse fail.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parse_pid_text(text);
}

void write_core_pid(std::uint32_t pid) {
    auto path = core_pid_path();
    if (!path) return;
    platform::write_private_file(*path, std::to_string(pid), platform::Durability::process_end);
}

void remove_core_pid() {
    auto path = core_pid_path();
    if (!path) return;
    // With an error code, a removal that fails does not throw.
    std::error_code ec;
    fs::remove(*path, ec);
}

}  // namespace veyra
