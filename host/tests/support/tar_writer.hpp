/*
 * Streams a list of entries through libarchive in the order given: a header for each, then
 * contents for regular files alone. Small helpers build the common kinds; a test fills in a
 * TarEntry itself for a hard link or a fifo. Names, link targets and modes are handed over as they
 * are, which is what lets a test describe a hostile package.
 */
#pragma once
// Writes .tar.gz files with exactly the entries a test names, including the ones a well-made
// package never holds (absolute names, "..", links pointing out, devices).
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace veyra::test {

// For dir and fifo entries content is ignored.
struct TarEntry {
    enum class Kind { file, dir, symlink, hardlink, fifo };
    std::string name;
    Kind kind = Kind::file;
    std::string content;  // file contents, or the link target
    unsigned mode = 0644;
};

inline TarEntry tar_file(std::string name, std::string content, unsigned mode = 0644) {
    return {std::move(name), TarEntry::Kind::file, std::move(content), mode};
}
inline TarEntry tar_dir(std::string name) { return {std::move(name), TarEntry::Kind::dir, {}, 0755}; }
inline TarEntry tar_link(std::string name, std::string target) {
    return {std::move(name), TarEntry::Kind::symlink, std::move(target), 0777};
}

// Replaces nothing in the entries and throws when the output cannot be opened, after freeing the
// handle.
inline void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_gnutar(a);
    if (archive_write_open_filename(a, out.string().c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("cannot write " + out.string());
    }
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case TarEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header carries the length, so the size has to be set before the header is
            // written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Kind::dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case TarEntry::Kind::hardlink:
            // Tar holds a hard link as an entry that names its target and has no contents, so no
            // data follows it.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case TarEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == TarEntry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and finishes the gzip stream; until then the file is
    // incomplete.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace veyra::test
