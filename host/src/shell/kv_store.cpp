/*
 * Keeps named JSON objects in memory, each backed by a file in the app data directory. load opens
 * a store, and the other operations on its content throw StoreError until that has happened.
 * Changes are made on a copy and go through commit, which writes the file before it replaces the
 * data in memory. One mutex covers all stores and is held during file work too, so a slow write
 * delays calls on every other store.
 */
#include "shell/kv_store.hpp"

#include "core/core_files.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "util/json_text.hpp"

#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace veyra::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::size_t kMaxNameLength = 128;
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

bool is_store_file_name(std::string_view name) {
    // Refusing a leading dot rules out hidden files and a bare ".json"; the character list below
    // has no slash, so a name cannot lead out of the directory.
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.' || !name.ends_with(".json")) return false;
    if (name == kCoreConfigFileName) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

// Reports every failure as StoreError, with the step that failed, so callers have one exception
// type to handle.
void write_file_atomically(const fs::path& path, std::string_view text) {
    fs::path dir = path.parent_path();
    if (auto err = platform::create_private_dir(dir)) throw StoreError("could not create " + platform::path_text(dir) + ": " + *err);
    auto err = platform::write_private_file(path, text);
    if (!err) return;
    using Step = platform::FileWriteError::Step;
    std::string what;
    switch (err->step) {
        case Step::create: what = "could not create " + platform::path_text(err->temporary); break;
        case Step::mode: what = "could not set the store file's mode"; break;
        case Step::write:
        case Step::close: what = "could not write the store file"; break;
        case Step::flush: what = "could not flush the store file"; break;
        case Step::replace: what = "could not replace " + platform::path_text(path); break;
    }
    throw StoreError(what + ": " + err->reason());
}

std::variant<json::object, std::string> parse_store_text(std::string_view text) {
    std::error_code ec;
    json::value v = read_json(text, 256, ec);
    if (ec) return ec.message();
    // Valid JSON such as [1, 2] is refused as well, since a store needs keys at its top level.
    if (!v.is_object()) return std::string("not a JSON object");
    return std::move(v.get_object());
}

fs::path StoreRegistry::path_of(std::string_view file) const {
    if (!is_store_file_name(file))
        throw StoreError("store file name `" + std::string(file.substr(0, kMaxNameLength)) +
                         "` is not a plain file name");
    // The directory is asked for when a store is loaded; the full path is then kept in the Store,
    // and later writes use that.
    auto dir = dir_();
    if (auto* why = std::get_if<std::string>(&dir)) throw StoreError("no app data directory: " + *why);
    return std::get<fs::path>(dir) / std::string(file);
}

// Starts from the defaults and lays the stored keys over them: defaults {a:1, b:2} and a file
// {b:5} give {a:1, b:5}. Content that is too large or does not parse is moved aside and the
// defaults alone are used. A file that cannot be read at all throws and stays where it is, since
// that says nothing about its content.
StoreRegistry::Content StoreRegistry::read_or_set_aside(const fs::path& path, const json::object& defaults) {
    Content out{defaults, std::nullopt};
    std::error_code ec;
    if (!fs::exists(path, ec)) return out;

    std::string why;
    auto size = fs::file_size(path, ec);
    if (ec) throw StoreError("could not read " + platform::path_text(path) + ": " + ec.message());
    // Tested before reading, so an oversized file is never brought into memory.
    if (size > kMaxFileSize) {
        why = "larger than 64 MiB";
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw StoreError(errno_text(("could not read " + platform::path_text(path)).c_str(), errno));
        std::ostringstream buf;
        buf << in.rdbuf();
        if (in.bad()) throw StoreError("could not read " + platform::path_text(path));
        auto parsed = parse_store_text(buf.str());
        if (auto* stored = std::get_if<json::object>(&parsed)) {
            // The overlay goes one level deep: a stored nested object replaces the default one
            // whole.
            for (auto& kv : *stored) out.data[kv.key()] = kv.value();
            return out;
        }
        why = std::get<std::string>(parsed);
    }
    // Keep the unreadable content for the user instead of overwriting it on the next save,
    // and never in place of a copy kept earlier.
    for (int n = 1; n <= 1000; ++n) {
        // For prefs.json the names tried are prefs.json.unreadable, then prefs.json.unreadable-2,
        // and so on up to 1000.
        fs::path aside = path;
        aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        const auto err = platform::rename_without_replacing(path, aside);
        if (!err) {
            out.set_aside = SetAside{aside, why};
            return out;
        }
        // Only a name already taken is worth another try; any other error ends the search and
        // leaves the file in place.
        if (*err != EEXIST) break;
    }
    throw StoreError("store file " + platform::path_text(path) + " is unreadable (" + why + ") and could not be moved aside");
}

void StoreRegistry::write(const Store& s) { write_file_atomically(s.path, json::serialize(s.data)); }

std::optional<StoreRegistry::SetAside> StoreRegistry::load(std::string_view file, json::object defaults,
                                                           bool auto_save) {
    fs::path path = path_of(file);
    std::lock_guard lk(m_);
    // A second load changes nothing: its defaults and auto_save are ignored and the open data is
    // kept.
    if (stores_.find(file) != stores_.end()) return std::nullopt;
    // If this throws, nothing has been added yet and the store stays closed.
    auto content = read_or_set_aside(path, defaults);
    Store s;
    s.path = path;
    s.data = std::move(content.data);
    s.defaults = std::move(defaults);
    s.auto_save = auto_save;
    stores_.emplace(std::string(file), std::move(s));
    return content.set_aside;
}

bool StoreRegistry::is_open(std::string_view file) const {
    std::lock_guard lk(m_);
    return stores_.find(file) != stores_.end();
}

// The caller must hold m_, and may use the reference only while it does.
StoreRegistry::Store& StoreRegistry::open_store(std::string_view file) {
    auto it = stores_.find(file);
    if (it == stores_.end())
        throw StoreError("store `" + std::string(file.substr(0, kMaxNameLength)) + "` is not open");
    return it->second;
}

const StoreRegistry::Store& StoreRegistry::open_store(std::string_view file) const {
    // The cast only reuses the look-up, which changes nothing; the result is const again.
    return const_cast<StoreRegistry*>(this)->open_store(file);
}

// The file comes first: if the write throws, memory keeps the old data and still matches what was
// last committed. Without auto_save the change stays in memory until save.
void StoreRegistry::commit(Store& s, json::object next) {
    if (s.auto_save) write_file_atomically(s.path, json::serialize(next));
    s.data = std::move(next);
}

std::optional<json::value> StoreRegistry::get(std::string_view file, std::string_view key) const {
    std::lock_guard lk(m_);
    const auto& s = open_store(file);
    if (auto* v = s.data.if_contains(key)) return *v;
    return std::nullopt;
}

void StoreRegistry::set(std::string_view file, std::string_view key, json::value v) {
    std::lock_guard lk(m_);
    auto& s = open_store(file);
    // The change is made on a copy, so a failed write leaves the store as it was.
    json::object next = s.data;
    next[key] = std::move(v);
    commit(s, std::move(next));
}

bool StoreRegistry::has(std::string_view file, std::string_view key) const {
    std::lock_guard lk(m_);
    return open_store(file).data.contains(key);
}

bool StoreRegistry::erase(std::string_view file, std::string_view key) {
    std::lock_guard lk(m_);
    auto& s = open_store(file);
    // Returning here spares a write when there is nothing to remove.
    if (!s.data.contains(key)) return false;
    json::object next = s.data;
    next.erase(key);
    commit(s, std::move(next));
    return true;
}

void StoreRegistry::clear(std::string_view file) {
    std::lock_guard lk(m_);
    auto& s = open_store(file);
    // Leaves no keys at all, not even those of the defaults; reset is the one that restores them.
    commit(s, {});
}

void StoreRegistry::reset(std::string_view file) {
    std::lock_guard lk(m_);
    auto& s = open_store(file);
    // commit takes its object by value, so the defaults are copied and remain for the next reset.
    commit(s, s.defaults);
}

json::array StoreRegistry::keys(std::string_view file) const {
    std::lock_guard lk(m_);
    json::array out;
    for (const auto& kv : open_store(file).data) out.emplace_back(kv.key());
    return out;
}

json::array StoreRegistry::values(std::string_view file) const {
    std::lock_guard lk(m_);
    json::array out;
    for (const auto& kv : open_store(file).data) out.push_back(kv.value());
    return out;
}

json::array StoreRegistry::entries(std::string_view file) const {
    std::lock_guard lk(m_);
    json::array out;
    for (const auto& kv : open_store(file).data) out.push_back(json::array{json::string(kv.key()), kv.value()});
    return out;
}

std::size_t StoreRegistry::length(std::string_view file) const {
    std::lock_guard lk(m_);
    return open_store(file).data.size();
}

void StoreRegistry::reload(std::string_view file) {
    std::lock_guard lk(m_);
    auto& s = open_store(file);
    // Unsaved changes are dropped. If reading throws, the assignment is not reached and the old
    // data stays.
    s.data = read_or_set_aside(s.path, s.defaults).data;
}

void StoreRegistry::save(std::string_view file) {
    std::lock_guard lk(m_);
    auto& s = open_store(file);
    try {
        write(s);
    } catch (const StoreError&) {
        // What the file still holds is what the store holds from now on.
        try {
            // After a failed save the changes in memory are given up in favour of the file's
            // content. If that cannot be read either, memory stays as it is, and the caller still
            // gets the error of the save itself.
            s.data = read_or_set_aside(s.path, s.defaults).data;
        } catch (const StoreError&) {
        }
        throw;
    }
}

}  // namespace veyra::shell
