/*
 * Finds a newer release and installs it in two separate steps joined by a handle. check() stores
 * what it found in pending_ under a fresh rid; download_and_install() accepts only that rid,
 * copies the release, streams the package to a scratch directory while hashing it, and passes it
 * on to install_package once the signature has been verified. mutex_ guards pending_, next_rid_
 * and installing_, and is released before any network or disk work. Failures come back as text for
 * the user.
 */
#include "update/updater.hpp"

#include "platform/paths.hpp"
#include "platform/program_files.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "veyra_settings.hpp"

#include <boost/json/object.hpp>

#include <cstdlib>
#include <fstream>

namespace veyra::update {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The system and processor a package must be built for, as the update endpoints spell them
// in their paths and as a manifest names its packages ("<target>-<arch>").
#ifdef _WIN32
constexpr std::string_view kTarget = "windows";
#else
constexpr std::string_view kTarget = "linux";
#endif
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

constexpr std::uint64_t kMaxManifestBytes = 256 * 1024;

// Empty items are dropped: "a,,b," gives "a" and "b". Without a comma, substr takes the whole rest
// and the loop ends.
std::vector<std::string> split_commas(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        auto comma = list.find(',');
        if (auto item = list.substr(0, comma); !item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

UpdaterConfig default_updater_config(std::string_view current_version) {
    UpdaterConfig c;
    // The order matters: check() turns to a later address only when the earlier ones failed.
    c.base_urls = {std::string(settings::kDomesticBaseUrl), std::string(settings::kBootstrapBaseUrl)};
    // A build that names no backend talks to the development backend, as the page does.
    if (c.base_urls[0].empty() && c.base_urls[1].empty()) c.base_urls = {std::string(settings::kDevBackendUrl)};
#ifdef VEYRA_TEST_HOOKS
    if (const char* urls = std::getenv("VEYRA_TEST_UPDATE_BASE_URLS"); urls && *urls) c.base_urls = split_commas(urls);
#endif
    c.public_key = std::string(settings::kUpdaterPublicKey);
    c.current_version = std::string(current_version);
    c.target = std::string(kTarget);
    c.arch = std::string(kArch);
    c.program = platform::program_path();
    std::error_code ec;
    c.scratch_dir = fs::temp_directory_path(ec);
    if (ec) c.scratch_dir = "/tmp";
    return c;
}

// The first endpoint that answers properly decides, even when its answer is that nothing is newer;
// only a failed fetch or an unreadable manifest moves on to the next one.
std::variant<std::optional<UpdateFound>, std::string> Updater::check() {
    const auto urls = endpoint_urls(config_.base_urls, config_.target, config_.arch, config_.current_version);
    if (urls.empty()) return std::string("адрес сервера обновлений не задан");
    const std::string platform_key = config_.target + "-" + config_.arch;
    std::string failures;
    for (const auto& url : urls) {
        // Fresh for each endpoint, so that a partial answer from a failed one does not run into
        // the next manifest.
        std::string body;
        FetchHandlers h;
        h.on_chunk = [&body](std::span<const std::uint8_t> c) {
            body.append(reinterpret_cast<const char*>(c.data()), c.size());
            return true;
        };
        auto r = fetch(url, {kMaxManifestBytes, std::chrono::seconds(30)}, h);
        std::string why;
        // Status 204 means no update and has no body to parse, so it is handled before the error
        // and the manifest.
        if (r.status == 204) return std::optional<UpdateFound>{};
        if (!r.error.empty()) why = r.error;
        else {
            auto parsed = parse_manifest(body, platform_key);
            if (auto* err = std::get_if<std::string>(&parsed)) why = *err;
            else {
                auto& release = std::get<Release>(parsed);
                auto order = compare_versions(release.version, config_.current_version);
                // An equal or older version counts as no update, and so does one that cannot be
                // compared with the current version.
                if (!order || *order <= 0) return std::optional<UpdateFound>{};
                std::lock_guard lk(mutex_);
                // Handles start at 1, leaving the default rid of 0 unused. A new find replaces the
                // old one, whose handle download_and_install() then refuses; a check that finds
                // nothing leaves pending_ as it was.
                pending_ = UpdateFound{++next_rid_, config_.current_version, std::move(release)};
                return pending_;
            }
        }
        if (!failures.empty()) failures += "; ";
        failures += url + ": " + why;
    }
    return "сервер обновлений недоступен (" + failures + ")";
}

// Key and signature are parsed first, so a malformed one fails before anything is downloaded. Each
// chunk is hashed as it is written, which saves reading the file again. The file remains on disk
// after an error, and the caller must not install it then.
std::optional<std::string> Updater::download_verified(const Release& release, const fs::path& file,
                                                      const std::function<void(const Progress&)>& progress) {
    auto key = parse_public_key(config_.public_key);
    if (auto* err = std::get_if<std::string>(&key)) return *err;
    auto sig = parse_signature(release.signature);
    if (auto* err = std::get_if<std::string>(&sig)) return *err;

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return "не удалось создать временный файл " + platform::path_text(file);
    Hasher hasher;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    FetchHandlers h;
    h.on_start = [&](std::optional<std::uint64_t> length) {
        announced = length;
        progress({Progress::Kind::started, length, 0});
    };
    h.on_chunk = [&](std::span<const std::uint8_t> c) {
        hasher.update(c);
        out.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
        received += c.size();
        progress({Progress::Kind::chunk, std::nullopt, c.size()});
        // False once a write has failed; the stream keeps that state for the check after the
        // download.
        return static_cast<bool>(out);
    };
    auto r = fetch(release.url, {config_.max_package_bytes, std::chrono::hours(1)}, h);
    // Closed before the checks below, so that a failure to flush the last bytes is seen and the
    // installer finds a complete file.
    out.close();
    if (!r.error.empty()) return "загрузка не удалась: " + r.error;
    // An empty package announces nothing before its end.
    if (received == 0) progress({Progress::Kind::started, announced, 0});
    if (!out) return "не удалось записать загруженный пакет";
    // With 1000 bytes announced and 600 received the download was cut short. When no length was
    // announced, the signature check is what catches a shortened package.
    if (announced && *announced != received) return std::string("загрузка не удалась: загрузка оборвалась");
    // Reports the end of the transfer, not success: verification and installation can still fail
    // after it.
    progress({Progress::Kind::finished, std::nullopt, 0});
    return verify(std::get<PublicKey>(key), std::get<Signature>(sig), hasher.finish());
}

// Returns only after the whole download and installation, calling progress along the way from
// within the fetch handlers.
std::optional<std::string> Updater::download_and_install(std::uint64_t rid,
                                                         const std::function<void(const Progress&)>& progress) {
    std::optional<UpdateFound> found;
    {
        std::lock_guard lk(mutex_);
        if (!pending_ || pending_->rid != rid) return std::string("обновление не найдено — проверьте ещё раз");
        // Tested and set under the same lock, so two concurrent calls cannot both go on to replace
        // the program directory.
        if (installing_) return std::string("обновление уже устанавливается");
        installing_ = true;
        // A copy, because check() may replace pending_ while the download runs without the lock.
        found = pending_;
    }
    // Clears installing_ on every way out, exceptions included; otherwise one failed attempt would
    // block all later ones. It is created after the block above has released mutex_, which its
    // destructor locks again.
    struct Done {
        Updater& u;
        ~Done() {
            std::lock_guard lk(u.mutex_);
            u.installing_ = false;
        }
    } done{*this};

    // The directory holding the executable is what gets replaced, so it is checked for write
    // access before anything is fetched.
    const fs::path program_dir = config_.program.parent_path();
    // A system package is updated by the package manager; nothing is downloaded for it.
    if (auto err = check_writable(program_dir)) return err;

    auto scratch = platform::make_temp_dir(config_.scratch_dir, "veyra-update-");
    if (auto* err = std::get_if<std::string>(&scratch)) return *err;
    const fs::path dir = std::get<fs::path>(scratch);
    const fs::path package = dir / "package.tar.gz";
    auto err = download_verified(found->release, package, progress);
    // Runs only when download_verified() returned no error, which keeps an unverified package away
    // from the program directory.
    if (!err) err = install_package(package, program_dir, config_.program.filename().string());
    // Done whether or not err is set, so neither a failed nor a finished update leaves its package
    // behind.
    platform::remove_tree(dir);
    return err;
}

// The page hands "rid" back to start the installation. A missing date is sent as null rather than
// as an empty string.
json::value update_found_json(const UpdateFound& found) {
    json::object o;
    o["rid"] = found.rid;
    o["currentVersion"] = found.current_version;
    o["version"] = found.release.version;
    o["date"] = found.release.pub_date.empty() ? json::value(nullptr) : json::value(found.release.pub_date);
    o["notes"] = found.release.notes;
    o["rawJson"] = found.release.raw;
    return o;
}

}  // namespace veyra::update
