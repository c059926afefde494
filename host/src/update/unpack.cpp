/*
 * Reads a gzipped tar once from front to back with libarchive and writes its entries below a
 * staging directory. The first entry's leading path component fixes the package's top-level name,
 * and each entry is then checked against it and has it stripped before anything is written. Names
 * are judged by their text, link targets by where they lead from the link's own directory, and the
 * links already made are remembered so that later entries cannot be placed beneath them. The first
 * failure ends the run with a message for the user, and what was written until then stays in the
 * staging directory.
 */
#include "update/unpack.hpp"

#include "platform/paths.hpp"
#include "platform/program_files.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <set>

namespace veyra::update {

namespace fs = std::filesystem;

namespace {

// Normalises a relative path lexically; nullopt when it climbs above its start.
std::optional<fs::path> inside(const fs::path& rel) {
    // Holds the path walked so far: "a/../b" ends as "b", while in "a/../../b" the second ".."
    // finds it empty and the result is nullopt.
    fs::path out;
    for (const auto& part : rel) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            if (out.empty()) return std::nullopt;
            out = out.parent_path();
            continue;
        }
        out /= part;
    }
    return out;
}

// Deleter for unique_ptr, so that each early return in unpack_package also closes and frees the
// archive.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string refused(std::string_view name, std::string_view why) {
    return "пакет отклонён: запись «" + std::string(name) + "» " + std::string(why);
}

}  // namespace

// With root "app", "app/./bin/tool" gives "bin/tool" and "app/" gives an empty path. The checks
// are on text alone and touch no disk.
std::variant<fs::path, std::string> entry_destination(std::string_view name, std::string_view root) {
    if (name.empty()) return refused(name, "без имени");
    if (name.front() == '/') return refused(name, "с абсолютным путём");
    fs::path p(name);
    for (const auto& part : p) {
        // Refused even where it would stay inside, as in "app/a/../b", so the result needs no
        // further normalising.
        if (part == "..") return refused(name, "выходит за папку пакета");
        // Windows reads a drive ("C:") anywhere in the name as a new start: once the name is
        // joined to the staging folder, it would replace it. Asked of the part on its own, as
        // a part of a longer path is never a root.
        if (fs::path(part.native()).has_root_name()) return refused(name, "с абсолютным путём");
    }
    // Compares the whole first component, so "app2/x" does not pass for root "app".
    auto it = p.begin();
    if (it == p.end() || *it != root) return refused(name, "лежит вне папки " + std::string(root));
    fs::path rest;
    // A trailing slash yields an empty last part. Dropping it makes "app/lib/" and "app/lib" the
    // same key for the link lookups in unpack_package.
    for (++it; it != p.end(); ++it)
        if (!it->empty() && *it != ".") rest /= *it;
    return rest;
}

// The target is resolved from the link's parent: for "bin/tool", "../lib/x" becomes "lib/x" and
// passes, while "../../x" climbs out and fails. The target need not exist yet.
bool link_stays_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/' || fs::path(target).has_root_name()) return false;
    return inside(link.parent_path() / fs::path(target)).has_value();
}

// One for each form a system's paths take; only the one of this system is called.
int open_archive(archive* a, const std::string& name) { return archive_read_open_filename(a, name.c_str(), 64 * 1024); }
int open_archive(archive* a, const std::wstring& name) {
    return archive_read_open_filename_w(a, name.c_str(), 64 * 1024);
}

std::optional<std::string> unpack_package(const fs::path& archive_path, const fs::path& staging) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (open_archive(a.get(), archive_path.native()) != ARCHIVE_OK)
        return "пакет не открывается: " + std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "");

    std::string root;
    std::set<fs::path> links;  // entries written as links; nothing is written through them
    std::uint64_t total = 0;
    bool any_file = false;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // After ARCHIVE_WARN the entry is still usable, so only worse results end the unpacking.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return "пакет повреждён: " + std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        // Runs for the first entry only, since root is non-empty afterwards: "app/bin/x" sets
        // "app", while "./app/x" would set "." and is refused.
        if (root.empty()) {
            const fs::path whole(name);
            auto first = whole.begin();
            root = first == whole.end() ? std::string() : first->string();
            if (root.empty() || root == "/" || root == "." || root == "..")
                return refused(name, "не лежит в папке программы");
        }
        auto dest = entry_destination(name, root);
        if (auto* err = std::get_if<std::string>(&dest)) return *err;
        const auto& rel = std::get<fs::path>(dest);
        auto type = archive_entry_filetype(entry);
        // The staging directory itself stands in for the top-level directory, so there is nothing
        // to create, and a file or link cannot take its place.
        if (rel.empty()) {
            if (type != AE_IFDIR) return refused(name, "должна быть папкой");
            continue;
        }
        // For "a/b/c" this looks up "a/b", then "a". Without it, creating directories or opening
        // the file would follow an earlier link to wherever it points.
        for (auto prefix = rel.parent_path(); !prefix.empty(); prefix = prefix.parent_path())
            if (links.count(prefix)) return refused(name, "лежит за ссылкой");
        const fs::path out = staging / rel;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a dangling link counts as present too.
        // Directories are exempt because a file listed earlier may already have caused its parents
        // to be created.
        if (fs::symlink_status(out, ec).type() != fs::file_type::not_found && type != AE_IFDIR)
            return refused(name, "повторяется");
        fs::create_directories(out.parent_path(), ec);
        if (ec) return "не удалось распаковать " + name + ": " + ec.message();

        // Must come before the branches on type: a hard link can be reported as a regular file and
        // would be unpacked as one.
        if (archive_entry_hardlink(entry)) return refused(name, "— жёсткая ссылка");
        if (type == AE_IFDIR) {
            fs::create_directories(out, ec);
            if (ec) return "не удалось распаковать " + name + ": " + ec.message();
            if (auto err = platform::set_mode(out, 0755)) return *err;
        } else if (type == AE_IFLNK) {
            const char* t = archive_entry_symlink(entry);
            std::string target = t ? t : "";
            if (!link_stays_inside(rel, target)) return refused(name, "— ссылка наружу (" + target + ")");
            if (auto err = platform::make_symlink(target, out)) return refused(name, "— ссылка: " + *err);
            links.insert(rel);
        } else if (type == AE_IFREG) {
            std::ofstream file(out, std::ios::binary | std::ios::trunc);
            if (!file) return "не удалось создать " + platform::path_text(out);
            const void* buf = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                int r = archive_read_data_block(a.get(), &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK)
                    return "пакет повреждён: " +
                           std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
                // Counts across all files of the package and before the write, so the block that
                // passes the limit is not written.
                total += size;
                if (total > kMaxUnpackedBytes) return std::string("пакет отклонён: распакованный размер больше 1 ГиБ");
                // Blocks carry their own offset; in a sparse file they need not be adjacent.
                file.seekp(offset);
                file.write(static_cast<const char*>(buf), static_cast<std::streamsize>(size));
            }
            // Closing flushes the buffer, so a full disk may show only now. Failed writes in the
            // loop also leave the stream in error and are caught by this one check.
            file.close();
            if (!file) return "не удалось записать " + platform::path_text(out);
            // The archive's mode is reduced to one question, whether any execute bit is set: 0744
            // becomes 0755, 0600 becomes 0644.
            const bool executable = (archive_entry_perm(entry) & 0111) != 0;
            if (auto err = platform::set_mode(out, executable ? 0755 : 0644)) return *err;
            any_file = true;
        } else {
            return refused(name, "— не файл, не папка и не ссылка");
        }
    }
    // Directories and links alone do not make a package.
    if (!any_file) return std::string("пакет пуст");
    return std::nullopt;
}

}  // namespace veyra::update
