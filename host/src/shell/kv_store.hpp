#pragma once
// The shell's key-value store: named JSON files of key → value in one directory (the app
// data directory), kept in memory while open and written whole, atomically, readable by
// the user alone.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace veyra::shell {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A store file name: letters, digits, '.', '-' and '_', not starting with '.', ending in
// ".json", at most 128 characters, and not one of the host's own files in the same
// directory (the core's configuration holds the controller secret). Anything else could
// leave the store directory or reach files the store does not own.
bool is_store_file_name(std::string_view name);

// The content of a store file: its JSON object, or why it cannot be read as one.
std::variant<boost::json::object, std::string> parse_store_text(std::string_view text);

// Writes `text` to `path` through a temporary file in the same directory (mode 0600) that
// is renamed into place. Throws StoreError.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

class StoreRegistry {
public:
    // Where the files live; resolved at first use so a missing home shows as a store error.
    using DirProvider = std::function<std::variant<std::filesystem::path, std::string>()>;
    explicit StoreRegistry(DirProvider dir) : dir_(std::move(dir)) {}

    // A damaged store file moved out of the way, and why it could not be read.
    struct SetAside {
        std::filesystem::path copy;
        std::string reason;
    };

    // Opens a store file, or keeps the one already open. A file that cannot be read as a
    // JSON object is moved aside (name + ".unreadable", or "-2", "-3"… when that copy
    // exists: an earlier copy is never replaced), the store starts from defaults, and the
    // copy is answered. A file that cannot be read at all is an error and stays untouched.
    std::optional<SetAside> load(std::string_view file, boost::json::object defaults, bool auto_save);
    bool is_open(std::string_view file) const;

    std::optional<boost::json::value> get(std::string_view file, std::string_view key) const;
    void set(std::string_view file, std::string_view key, boost::json::value v);
    bool has(std::string_view file, std::string_view key) const;
    bool erase(std::string_view file, std::string_view key);
    void clear(std::string_view file);
    void reset(std::string_view file);  // back to the defaults given at load
    boost::json::array keys(std::string_view file) const;
    boost::json::array values(std::string_view file) const;
    boost::json::array entries(std::string_view file) const;  // [[key, value], …]
    std::size_t length(std::string_view file) const;
    void reload(std::string_view file);  // the file's content over the defaults
    void save(std::string_view file);

    std::filesystem::path path_of(std::string_view file) const;

private:
    struct Store {
        std::filesystem::path path;
        boost::json::object data;
        boost::json::object defaults;
        bool auto_save = false;
    };

    Store& open_store(std::string_view file);
    const Store& open_store(std::string_view file) const;
    struct Content {
        boost::json::object data;
        std::optional<SetAside> set_aside;
    };
    static Content read_or_set_aside(const std::filesystem::path& path, const boost::json::object& defaults);
    // Writes `next` when the store saves on every change, then takes it: memory and the file
    // never disagree after a failed write.
    void commit(Store& s, boost::json::object next);
    static void write(const Store& s);

    DirProvider dir_;
    mutable std::mutex m_;
    std::map<std::string, Store, std::less<>> stores_;
};

}  // namespace veyra::shell
