// The updater's pure rules (versions, manifest, endpoint addresses, entry names) and the
// unpacking and swap of a package on real files.
#include "scratch_dir.hpp"
#include "tar_writer.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/unpack.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace veyra::update {
namespace {

namespace fs = std::filesystem;
using test::tar_dir;
using test::tar_file;
using test::tar_link;
using test::TarEntry;

// Parts are compared as numbers and a missing part counts as zero: "1.10.0" is above "1.9.9"
// although it sorts lower as text, and "1.8" equals "1.8.0". A suffix, an empty part, a leading
// "v" or five parts leave the pair without an order.
TEST(UpdateVersions, NumericPartsInOrder) {
    struct Case {
        const char* a;
        const char* b;
        // An empty {} in the table is nullopt, "cannot be compared", and must not be mixed up with
        // 0, "the same version".
        std::optional<int> order;
    };
    const Case cases[] = {
        {"1.9.0", "1.8.0", 1}, {"1.8.0", "1.8.0", 0},  {"1.8", "1.8.0", 0},      {"1.10.0", "1.9.9", 1},
        {"0.9", "1.0", -1},    {"2", "1.99.99", 1},    {"1.8.0-beta", "1.8.0", {}}, {"", "1.0", {}},
        {"1..0", "1.0", {}},   {"v1.9", "1.8", {}},    {"1.2.3.4.5", "1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// parse_manifest answers with either a Release or a message. std::get throws when the other one is
// held, so a wrong outcome fails the test before any field is compared.
TEST(UpdateManifest, ThePlatformsPackageOrWhyNot) {
    const char* good = R"({"version":"1.9.0","notes":"Новое","pub_date":"2026-12-01T00:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://u.example/v.tar.gz","signature":"c2ln"}}})";
    auto r = std::get<Release>(parse_manifest(good, "linux-x86_64"));
    EXPECT_EQ(r.version, "1.9.0");
    EXPECT_EQ(r.notes, "Новое");
    EXPECT_EQ(r.pub_date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(r.url, "https://u.example/v.tar.gz");
    EXPECT_EQ(r.signature, "c2ln");
    EXPECT_TRUE(r.raw.is_object());

    // Notes and date are optional and come back as empty strings. This manifest also shows that
    // plain http and a two-part version are accepted.
    auto bare = std::get<Release>(parse_manifest(
        R"({"version":"2.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})", "linux-x86_64"));
    EXPECT_EQ(bare.notes, "");
    EXPECT_EQ(bare.pub_date, "");

    struct Case {
        const char* body;
        const char* message;
    };
    // Each body is good up to the one thing its message names. A version that is not numeric
    // ("latest") is reported like a missing one, and the message for a missing package carries
    // both the version and the platform asked for. Messages are compared whole, so a change of
    // wording has to be made here too.
    const Case cases[] = {
        {"<html>", "ответ сервера обновлений не читается"},
        {"[1]", "ответ сервера обновлений не читается"},
        // Past the largest double it would reach the page as "Infinity", which no JSON reader takes.
        {R"({"version":"1.9.0","notes":1e400,"platforms":{"linux-x86_64":{"url":"https://a/b","signature":"s"}}})",
         "ответ сервера обновлений не читается"},
        {R"({"platforms":{}})", "в ответе сервера обновлений нет версии"},
        {R"({"version":"latest","platforms":{}})", "в ответе сервера обновлений нет версии"},
        {R"({"version":"1.9.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
         "в выпуске 1.9.0 нет пакета для linux-x86_64"},
        {R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
         "у пакета выпуска нет адреса http(s)"},
        {R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":""}}})",
         "у пакета выпуска нет подписи"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::get<std::string>(parse_manifest(c.body, "linux-x86_64")), c.message) << c.body;
}

// A base address may end in a slash or not: both give one slash before "api". Empty bases are
// skipped rather than turned into an address without a host, and the rest keep their order.
TEST(UpdateEndpoints, BaseUrlsInOrderWithThePlaceholdersFilled) {
    EXPECT_EQ(endpoint_urls({"https://a.example/", "", "https://b.example"}, "linux", "x86_64", "1.8.0"),
              (std::vector<std::string>{"https://a.example/api/v1/update/linux/x86_64/1.8.0",
                                        "https://b.example/api/v1/update/linux/x86_64/1.8.0"}));
    // With nothing but empty bases there is no address to ask, and the result is an empty list
    // rather than an error.
    EXPECT_TRUE(endpoint_urls({"", ""}, "linux", "x86_64", "1.8.0").empty());
}

// entry_destination takes the top directory's name off an entry and returns the path below it, or
// a message when the entry is refused.
TEST(UpdateEntries, OnlyNamesInsideTheTopDirectory) {
    struct Case {
        const char* name;
        std::optional<const char*> dest;  // nullopt: refused
    };
    // The empty destination is a valid answer: the entry is the top directory itself. "." parts
    // drop out, but "veyra-1.9/a/.." is refused although it would resolve to the top directory, so
    // a name cannot pass by climbing back to an allowed place. "veyra" fails because the first
    // part must equal "veyra-1.9" in full.
    const Case cases[] = {
        {"veyra-1.9/", ""},
        {"veyra-1.9/veyra", "veyra"},
        {"veyra-1.9/./resources/geoip-ru.srs", "resources/geoip-ru.srs"},
        {"veyra-1.9/a/b/", "a/b"},
        {"/etc/passwd", std::nullopt},
        {"veyra-1.9/../x", std::nullopt},
        {"veyra-1.9/a/../../x", std::nullopt},
        {"veyra-1.9/a/..", std::nullopt},
        {"other/veyra", std::nullopt},
        {"veyra", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = entry_destination(c.name, "veyra-1.9");
        // Paths are compared part by part, and a trailing slash counts as a part, so "a/b/" has to
        // come back as "a/b" without it.
        if (c.dest) EXPECT_EQ(std::get<fs::path>(r), fs::path(*c.dest)) << c.name;
        else EXPECT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
    }
}

// A target is resolved from the directory the link lies in, not from the top. For "a/b/c" the
// target "../../d" climbs from a/b to the top and ends at "d", inside. For "a/b" the target
// "../../x" starts in a, so the second step up leaves the package. Absolute and empty targets are
// refused outright.
TEST(UpdateEntries, LinksMustResolveInside) {
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {"lib/libx.so", "libx.so.1", true},   {"bin/tool", "../lib/tool", true}, {"a/b/c", "../../d", true},
        {"tool", "../outside", false},        {"a/b", "../../x", false},         {"tool", "/usr/bin/env", false},
        {"tool", "", false},                  {"a/tool", "./../../x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside) << c.link << " → " << c.target;
}

// Gives each test its own scratch directory holding an installed program with old contents. The
// package lies next to the program directory, so a test can see both what was installed and what
// was left around it.
class PackageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root = veyra::test::make_scratch_dir("veyra-pkg-");
        program_dir = root / "app";
        fs::create_directories(program_dir / "resources");
        write(program_dir / "veyra", "old program");
        write(program_dir / "resources" / "geoip-ru.srs", "old rules");
    }
    // Runs also after a failed ASSERT, so a broken test leaves no scratch directory for the next
    // run.
    void TearDown() override { fs::remove_all(root); }

    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file when this returns.
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch with the expected text.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Names directly in the root, dot-names included, without going into directories. A set makes
    // the comparison independent of the order in which the file system lists them.
    std::set<std::string> beside() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
        return names;
    }
    // Each call uses the same file name, so the expected contents of the root stay the same
    // however many packages a test builds.
    fs::path package(const std::vector<TarEntry>& entries) {
        auto p = root / "package.tar.gz";
        test::write_tar_gz(p, entries);
        return p;
    }

    fs::path root;
    // The directory an install replaces. Its siblings in the root are what beside() lists.
    fs::path program_dir;
};

TEST_F(PackageFiles, AGoodPackageReplacesTheProgramDirectory) {
    // The program carries mode 0755 and the rules file the helper's default, which lets the
    // permission checks below tell a kept mode from one given to each file alike.
    std::vector<TarEntry> entries{tar_dir("veyra-1.9.0/"), tar_file("veyra-1.9.0/veyra", "new program", 0755),
                                  tar_dir("veyra-1.9.0/resources/"),
                                  tar_file("veyra-1.9.0/resources/geoip-ru.srs", "new rules")};
#ifndef _WIN32
    // Windows gives files no mode bits, and an unprivileged user (or wine) no links.
    entries.push_back(tar_link("veyra-1.9.0/resources/current", "geoip-ru.srs"));
#endif
    auto p = package(entries);
    // nullopt means installed. ASSERT stops here on an error, since the checks below would then
    // only describe the old files.
    ASSERT_EQ(install_package(p, program_dir, "veyra"), std::nullopt);
    EXPECT_EQ(read(program_dir / "veyra"), "new program");
    EXPECT_EQ(read(program_dir / "resources" / "geoip-ru.srs"), "new rules");
#ifndef _WIN32
    // Reading follows the link to its neighbour in the same directory, so the new rules prove that
    // the link points into the installed copy and not to the place of unpacking.
    EXPECT_EQ(read(program_dir / "resources" / "current"), "new rules");
    EXPECT_EQ(fs::status(program_dir / "veyra").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(program_dir / "resources" / "geoip-ru.srs").permissions() & fs::perms::owner_exec,
              fs::perms::none);
#endif
    // Neither the unpacked copy nor the old program directory may stay behind after the swap.
    EXPECT_EQ(beside(), (std::set<std::string>{"app", "package.tar.gz"}));
}

TEST_F(PackageFiles, WhatAnEarlierUpdateLeftAsideGoesAtTheNextInstall) {
    // On Windows the old program's file stays aside while that version still runs.
    fs::create_directories(root / ".app.old-k3x9q2");
    // A file inside makes the leftover a non-empty directory, which a plain remove would not
    // delete.
    write(root / ".app.old-k3x9q2" / "veyra", "older program");
    fs::create_directories(root / ".app.old-keep");  // not a name the install gives
    auto p = package({tar_dir("veyra-1.9.0/"), tar_file("veyra-1.9.0/veyra", "new program", 0755)});
    ASSERT_EQ(install_package(p, program_dir, "veyra"), std::nullopt);
    EXPECT_EQ(read(program_dir / "veyra"), "new program");
    // The leftover matching the install's own naming is gone together with the directory this
    // install set aside, while the similar name it would not give is untouched.
    EXPECT_EQ(beside(), (std::set<std::string>{"app", ".app.old-keep", "package.tar.gz"}));
}

// Whatever is wrong, install_package must refuse before the swap and clear away what it had
// unpacked by then.
TEST_F(PackageFiles, ABadPackageLeavesTheProgramWholeAndNothingBeside) {
    using Kind = TarEntry::Kind;
    const std::string top = "veyra-1.9.0/";
    // Put into nearly every case, so that the refusal comes from the fault named and not from a
    // missing program.
    const TarEntry program = tar_file(top + "veyra", "new program", 0755);
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        // A piece of the expected message: the full text may also name the entry.
        const char* message_part;
    };
    const std::vector<Case> cases = {
        {"absolute name", {tar_dir(top), program, tar_file("/tmp/veyra-escape", "x")}, "с абсолютным путём"},
        {"dot-dot", {tar_dir(top), program, tar_file(top + "../escape", "x")}, "выходит за папку пакета"},
        {"deep dot-dot", {tar_dir(top), program, tar_file(top + "a/../../escape", "x")}, "выходит за папку пакета"},
        {"link pointing out", {tar_dir(top), program, tar_link(top + "out", "../../etc")}, "ссылка наружу"},
        {"absolute link", {tar_dir(top), program, tar_link(top + "out", "/etc")}, "ссылка наружу"},
#ifdef _WIN32
        // Windows packages hold no links: one that stays inside is refused as well, rather
        // than installed as a missing file (wine answers success and makes nothing).
        {"link inside the package", {tar_dir(top), program, tar_link(top + "current", "veyra")},
         "«veyra-1.9.0/current» — ссылка: пакеты для Windows не могут содержать ссылок"},
        {"file through an inner link",
         {tar_dir(top), program, tar_dir(top + "sub/"), tar_link(top + "l", "sub"), tar_file(top + "l/x", "x")},
         "пакеты для Windows не могут содержать ссылок"},
#else
        {"file through an inner link",
         {tar_dir(top), program, tar_dir(top + "sub/"), tar_link(top + "l", "sub"), tar_file(top + "l/x", "x")},
         "лежит за ссылкой"},
#endif
        {"hard link", {tar_dir(top), program, {top + "h", Kind::hardlink, top + "veyra", 0644}}, "жёсткая ссылка"},
        {"fifo", {tar_dir(top), program, {top + "p", Kind::fifo, "", 0644}}, "не файл, не папка и не ссылка"},
        {"second top directory", {tar_dir(top), program, tar_file("other/veyra", "x")}, "вне папки"},
        {"no top directory", {tar_file("veyra", "x")}, "должна быть папкой"},
        {"the program missing", {tar_dir(top), tar_file(top + "readme", "x")}, "в пакете нет программы veyra"},
        {"the same name twice", {tar_dir(top), program, program}, "повторяется"},
        {"empty", {}, "пакет пуст"},
    };
    // The program directory is not rebuilt between cases. The checks at the end of each one
    // therefore also confirm that the next starts from the old program.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto err = install_package(package(c.entries), program_dir, "veyra");
        // Leaves the whole test, not just this case, because the next line reads the message out
        // of err.
        ASSERT_TRUE(err.has_value());
        EXPECT_NE(err->find(c.message_part), std::string::npos) << *err;
        EXPECT_EQ(read(program_dir / "veyra"), "old program");
        EXPECT_EQ(read(program_dir / "resources" / "geoip-ru.srs"), "old rules");
        EXPECT_EQ(beside(), (std::set<std::string>{"app", "package.tar.gz"}));
    }
    // An absolute name would land outside the scratch directory, where beside() cannot see it, so
    // that place is checked by itself.
    EXPECT_FALSE(fs::exists("/tmp/veyra-escape"));
}

TEST_F(PackageFiles, NotAnArchiveAtAll) {
    // The package's usual name with plain text in it: the failure has to come from reading the
    // contents, not from a missing file.
    write(root / "package.tar.gz", "this is not gzip");
    auto err = install_package(root / "package.tar.gz", program_dir, "veyra");
    // Any message will do here. What matters is that the error is reported and that the program
    // and its surroundings stay as they were.
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(read(program_dir / "veyra"), "old program");
    EXPECT_EQ(beside(), (std::set<std::string>{"app", "package.tar.gz"}));
}

}  // namespace
}  // namespace veyra::update
