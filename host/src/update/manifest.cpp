/*
 * Reads an update manifest, orders version numbers and builds the addresses to ask. parse_manifest
 * goes from the document to the entry for one platform and stops at the first unusable required
 * field with a message. It accepts a version only if version_parts can split it, so
 * compare_versions can order the versions it returns.
 */
#include "update/manifest.hpp"

#include "util/json_text.hpp"

#include <charconv>

namespace veyra::update {

namespace json = boost::json;

namespace {

// Accepts one to four decimal numbers with single dots between them. "1.8." fails because no digit
// follows the last dot, "1.8.0-rc" because '-' is not a dot, and a number too large for unsigned
// long because from_chars reports an error.
std::optional<std::vector<unsigned long>> version_parts(std::string_view v) {
    std::vector<unsigned long> parts;
    while (true) {
        unsigned long n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc{} || end == v.data()) return std::nullopt;
        parts.push_back(n);
        v.remove_prefix(static_cast<std::size_t>(end - v.data()));
        if (v.empty()) break;
        if (v.front() != '.' || parts.size() == 4) return std::nullopt;
        v.remove_prefix(1);
    }
    return parts;
}

const json::string* text_member(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    return v ? v->if_string() : nullptr;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto pa = version_parts(a), pb = version_parts(b);
    if (!pa || !pb) return std::nullopt;
    // Zeros pad the shorter version, so 1.8 equals 1.8.0; the parts compare as numbers, so 1.10
    // comes after 1.9.
    pa->resize(std::max(pa->size(), pb->size()));
    pb->resize(pa->size());
    return *pa < *pb ? -1 : (*pa == *pb ? 0 : 1);
}

std::variant<Release, std::string> parse_manifest(std::string_view body, std::string_view platform_key) {
    std::error_code ec;
    json::value doc = read_json(body, 64, ec);
    if (ec || !doc.is_object()) return std::string("ответ сервера обновлений не читается");
    const auto& o = doc.get_object();
    Release r;
    auto* version = text_member(o, "version");
    if (!version || !version_parts(*version)) return std::string("в ответе сервера обновлений нет версии");
    r.version = std::string(*version);
    // Notes and date are optional: when missing or not a string, they stay empty and the release
    // is still usable.
    if (auto* notes = text_member(o, "notes")) r.notes = std::string(*notes);
    if (auto* date = text_member(o, "pub_date")) r.pub_date = std::string(*date);
    auto* platforms = o.if_contains("platforms");
    auto* entry = platforms && platforms->is_object() ? platforms->get_object().if_contains(platform_key) : nullptr;
    if (!entry || !entry->is_object())
        return "в выпуске " + r.version + " нет пакета для " + std::string(platform_key);
    auto* url = text_member(entry->get_object(), "url");
    auto* signature = text_member(entry->get_object(), "signature");
    if (!url || !(url->starts_with("https://") || url->starts_with("http://")))
        return std::string("у пакета выпуска нет адреса http(s)");
    if (!signature || signature->empty()) return std::string("у пакета выпуска нет подписи");
    r.url = std::string(*url);
    r.signature = std::string(*signature);
    // Moved last: o, version, url and signature refer into doc, so their text must be copied
    // first.
    r.raw = std::move(doc);
    return r;
}

std::vector<std::string> endpoint_urls(const std::vector<std::string>& base_urls, std::string_view target,
                                       std::string_view arch, std::string_view current_version) {
    std::vector<std::string> urls;
    // base is a copy, so dropping its final slash leaves the caller's list alone.
    for (auto base : base_urls) {
        if (base.empty()) continue;
        if (base.back() == '/') base.pop_back();
        urls.push_back(base + "/api/v1/update/" + std::string(target) + "/" + std::string(arch) + "/" +
                       std::string(current_version));
    }
    return urls;
}

}  // namespace veyra::update
