// The updater through veyra-cmd against two development backends (the domestic and the
// bootstrap endpoint): a signed newer release installs and the restarted program reports
// its version; every spoiled release, transfer or endpoint leaves the old version running
// and nothing behind in or beside the program directory.
#include "harness.hpp"
#include "tar_writer.hpp"

namespace veyra::test {
namespace {

constexpr const char* kCurrent = "1.8.0";
const std::string kProgram = std::string("veyra-cmd") + kExe;

// The path the manifest names: "<target>/<arch>" of the build's platform key.
std::string platform_path() {
    std::string key = VEYRA_TEST_PLATFORM;
    std::replace(key.begin(), key.end(), '-', '/');
    return key;
}

// A development backend on a free loopback port, as it was at its start for every test.
//
// On Linux each test starts its own (inside the test's network namespace) and ends it. Wine
// starts a Linux program but hands back neither its output nor a handle to end it, so on
// Windows ctest starts two beside the tests (dev_backends.sh) and lists their addresses in
// the file VEYRA_TEST_DEV_BACKENDS; a test takes them as they are and resets them.
class DevBackend {
public:
    explicit DevBackend(std::size_t index) : out_(io_) {
#ifdef _WIN32
        const char* list = std::getenv("VEYRA_TEST_DEV_BACKENDS");
        if (!list || !*list)
            throw std::runtime_error("VEYRA_TEST_DEV_BACKENDS is not set: ctest starts the development backends");
        std::ifstream in(list);
        for (std::size_t i = 0; i <= index && std::getline(in, url_); ++i) {
        }
        if (!url_.starts_with("http://")) throw std::runtime_error("no development backend " + std::to_string(index) + " in " + list);
        port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
        if (admin("reset") != 200) throw std::runtime_error("the development backend at " + url_ + " does not answer");
#else
        (void)index;
        const fs::path server = fs::path(VEYRA_SOURCE_DIR) / "tools" / "dev-backend" / "server.mjs";
        // env finds node on the PATH, as a shell would.
        process_.emplace(io_, fs::path("/usr/bin/env"),
                         std::vector<std::string>{"node", server.string(), "--port", "0", "--quiet"},
                         bp::process_stdio{nullptr, out_, {}});
        std::string text;
        char buf[256];
        while (text.find('\n') == std::string::npos) {
            boost::system::error_code ec;
            auto n = out_.read_some(asio::buffer(buf), ec);
            if (ec) break;
            text.append(buf, n);
        }
        auto at = text.find("http://");
        if (at == std::string::npos) throw std::runtime_error("the development backend did not start: " + text);
        url_ = text.substr(at, text.find('\n', at) - at);
        port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
#endif
    }
    ~DevBackend() {
        if (!process_) return;
        boost::system::error_code ec;
        process_->terminate(ec);
        process_->wait(ec);
    }
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;
    const std::string& url() const { return url_; }

    // POSTs an admin switch; answers the status (0 when nothing answers).
    int admin(std::string_view what, const json::object& body = {}) {
        auto text = json::serialize(body);
        std::string req = "POST /__admin/" + std::string(what) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        return http_exchange(port_, req, 10000ms).status;
    }

private:
    asio::io_context io_;
    asio::readable_pipe out_;
    std::optional<bp::process> process_;
    std::string url_;
    std::uint16_t port_ = 0;
};

// Packages a test makes, where the backend reads them: beside the tests' release, a path the
// build machine and (under wine) the Windows side both read.
class CraftedDir {
public:
    CraftedDir() {
        std::random_device rd;
        path_ = fs::path(VEYRA_TEST_RELEASE).parent_path() / ("crafted-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~CraftedDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

class Updater : public ::testing::Test {
protected:
    TempDir root{"veyra-update"};
    Install install{root.path() / "app", true, true};
    fs::path scratch = root.path() / "scratch";
    DevBackend domestic{0}, bootstrap{1};

    void SetUp() override { fs::create_directories(scratch); }

    std::unique_ptr<Host> start(std::string base_urls = "") {
        if (base_urls.empty()) base_urls = domestic.url() + "," + bootstrap.url();
        return std::make_unique<Host>(install, root.path() / "data",
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"VEYRA_TEST_UPDATE_BASE_URLS", base_urls},
                                          {"TMPDIR", scratch.string()},
                                          {"TMP", scratch.string()},
                                          {"TEMP", scratch.string()}});
    }

    // Offers the tests' release (or `file`) from `backend`, with spoilers in `extra`.
    void offer(DevBackend& backend, json::object extra = {}, fs::path file = VEYRA_TEST_RELEASE) {
        json::object body{{"version", VEYRA_TEST_NEXT_VERSION}, {"notes", "Исправления"},
                          {"pub_date", "2026-12-01T00:00:00Z"}, {"file", file.generic_string()},
                          {"platform", VEYRA_TEST_PLATFORM}};
        for (auto& [k, v] : extra) body[k] = v;
        ASSERT_EQ(backend.admin("release", body), 200);
    }

    std::set<std::string> names_in(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    // What lies beside the program directory, the app data directory aside.
    std::set<std::string> beside_program() {
        auto names = names_in(root.path());
        names.erase("data");
        return names;
    }

    // The old version runs on, untouched, and no file was left anywhere the updater wrote.
    void expect_old_version_whole(Host& host, const std::string& program_bytes) {
        EXPECT_EQ(host.call("app.info").value.at("version"), kCurrent);
        EXPECT_EQ(read_file(install.cmd()), program_bytes);
        EXPECT_EQ(names_in(install.dir), (std::set<std::string>{kProgram, std::string("sing-box") + kExe, "resources"}));
        EXPECT_EQ(beside_program(), (std::set<std::string>{"app", "scratch"}));
        EXPECT_TRUE(fs::is_empty(scratch));
    }
};

TEST_F(Updater, NoReleaseMeans204AndNoUpdate) {
    auto host = start();
    auto r = host->call("updater.check");
    ASSERT_TRUE(r.ok) << r;
    EXPECT_TRUE(r.value.is_null());
}

TEST_F(Updater, AGoodReleaseInstallsAndTheRestartedProgramIsTheNewVersion) {
    offer(domestic);
    auto host = start();
    auto found = host->call("updater.check");
    ASSERT_TRUE(found.ok) << found;
    EXPECT_EQ(found.value.at("version"), VEYRA_TEST_NEXT_VERSION);
    EXPECT_EQ(found.value.at("currentVersion"), kCurrent);
    EXPECT_EQ(found.value.at("notes"), "Исправления");
    EXPECT_EQ(found.value.at("date"), "2026-12-01T00:00:00Z");

    auto installed = host->call("updater.download_and_install",
                                {{"rid", found.value.at("rid")}, {"channel", "c1"}}, 60000ms);
    ASSERT_TRUE(installed.ok) << installed;

    // Progress: the announced length first, one event per chunk adding up to it, then the end.
    std::vector<json::object> events;
    for (const auto& line : host->stray_lines()) {
        auto v = json::parse(line);
        if (v.at("channel") == "c1") events.push_back(v.at("event").as_object());
    }
    ASSERT_GE(events.size(), 3u);
    const auto size = fs::file_size(VEYRA_TEST_RELEASE);
    EXPECT_EQ(events.front().at("event"), "Started");
    EXPECT_EQ(events.front().at("data").at("contentLength").to_number<std::uint64_t>(), size);
    EXPECT_EQ(events.back().at("event"), "Finished");
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("event"), "Progress");
        sum += events[i].at("data").at("chunkLength").to_number<std::uint64_t>();
    }
    EXPECT_EQ(sum, size);
    auto beside = beside_program();
#ifdef _WIN32
    // Windows lets nobody remove a running program's file: the old one waits aside, alone,
    // until the next install clears it.
    std::erase_if(beside, [&](const std::string& name) {
        return name.starts_with(".app.old-") && names_in(root.path() / name) == std::set<std::string>{kProgram};
    });
#endif
    EXPECT_EQ(beside, (std::set<std::string>{"app", "scratch"}));
    EXPECT_TRUE(fs::is_empty(scratch));

    ASSERT_TRUE(host->call("process.restart").ok);
#ifdef _WIN32
    // Windows has no exec: the host starts the program in the program directory anew, hands
    // it its streams and ends; the new process is its child.
    ASSERT_TRUE(eventually([&] { return !process_alive(host->pid()); }, 15000ms));
    std::vector<pid_t> running;
    ASSERT_TRUE(eventually([&] { return (running = processes_of(install.cmd())).size() == 1; }, 15000ms));
    EXPECT_EQ(parent_of(running[0]), host->pid());
#else
    // The same process now runs the program found in the program directory.
    ASSERT_TRUE(eventually([&] { return executable_of(host->pid()) == install.cmd(); }, 15000ms))
        << executable_of(host->pid());
#endif
    EXPECT_EQ(host->call("app.info").value.at("version"), VEYRA_TEST_NEXT_VERSION);
#ifdef _WIN32
    // No window program is built for Windows yet; its release is what the build makes.
    const std::set<std::string> next_names{kProgram, "sing-box.exe", "resources"};
#else
    const std::set<std::string> next_names{"veyra", kProgram, "sing-box", "resources"};
#endif
    EXPECT_EQ(names_in(install.dir), next_names);
    EXPECT_TRUE(fs::exists(install.rule_set()));
    // The new version is not offered to itself.
    auto again = host->call("updater.check");
    ASSERT_TRUE(again.ok) << again;
    EXPECT_TRUE(again.value.is_null());
}

TEST_F(Updater, EverySpoiledReleaseLeavesTheOldVersionRunning) {
    // Signed packages whose entry climbs out of the staging directory or links out of it.
    CraftedDir crafted;
    const auto program = tar_file("veyra-1.9.0/" + kProgram, "#!/bin/sh\n", 0755);
    const fs::path escaping = crafted.file("escape.tar.gz");
    write_tar_gz(escaping, {tar_dir("veyra-1.9.0/"), program, tar_file("veyra-1.9.0/../../planted", "x")});
    const fs::path link_out = crafted.file("link.tar.gz");
    write_tar_gz(link_out, {tar_dir("veyra-1.9.0/"), program, tar_link("veyra-1.9.0/etc", "../../../etc")});
    struct Case {
        const char* name;
        json::object spoiler;
        fs::path file;
        const char* message;
    };
    const Case cases[] = {
        {"another key id", {{"keyId", "0011223344556677"}}, VEYRA_TEST_RELEASE, "пакет подписан другим ключом"},
        {"one flipped byte", {{"flipByte", 5000}}, VEYRA_TEST_RELEASE,
         "подпись пакета не сходится: файл повреждён или подменён"},
        {"a forged trusted comment", {{"forgeComment", "timestamp:1\tfile:other.tar.gz"}}, VEYRA_TEST_RELEASE,
         "подпись доверенного комментария не сходится"},
        {"a truncated download", {{"truncateAt", 100000}}, VEYRA_TEST_RELEASE, "загрузка не удалась: загрузка оборвалась"},
        {"the package answering 500", {{"status", 500}}, VEYRA_TEST_RELEASE, "загрузка не удалась: сервер ответил 500"},
        {"an entry escaping the staging directory", {}, escaping, "выходит за папку пакета"},
        {"a link pointing out", {}, link_out, "ссылка наружу"},
    };
    const auto program_bytes = read_file(install.cmd());
    auto host = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(domestic, c.spoiler, c.file);
        auto found = host->call("updater.check");
        ASSERT_TRUE(found.ok && found.value.is_object()) << found;
        auto r = host->call("updater.download_and_install", {{"rid", found.value.at("rid")}}, 60000ms);
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expect_old_version_whole(*host, program_bytes);
        EXPECT_FALSE(fs::exists(root.path().parent_path() / "planted"));
    }
}

TEST_F(Updater, EndpointsAreTriedInOrder) {
    // The first endpoint down, the second up: the update is still found there.
    offer(bootstrap);
    domestic.admin("switches", {{"down", true}});
    {
        auto host = start();
        auto r = host->call("updater.check");
        ASSERT_TRUE(r.ok) << r;
        EXPECT_EQ(r.value.at("version"), VEYRA_TEST_NEXT_VERSION);
    }
    // 204 from the first endpoint settles it: no update, the second is not asked.
    domestic.admin("reset");
    {
        auto host = start();
        auto r = host->call("updater.check");
        ASSERT_TRUE(r.ok) << r;
        EXPECT_TRUE(r.value.is_null());
    }
    // 500 from both: the check fails with both reasons and the old version runs on.
    for (auto* b : {&domestic, &bootstrap}) b->admin("server-error", {{"status", 500}, {"path", "/api/v1/update/*"}});
    const auto program_bytes = read_file(install.cmd());
    auto host = start();
    auto r = host->call("updater.check");
    ASSERT_FALSE(r.ok);
    const std::string path = "/api/v1/update/" + platform_path() + "/1.8.0";
    EXPECT_EQ(r.err, "сервер обновлений недоступен (" + domestic.url() + path + ": сервер ответил 500; " + bootstrap.url() +
                         path + ": сервер ответил 500)");
    auto install_anyway = host->call("updater.download_and_install", {{"rid", 1}});
    EXPECT_EQ(install_anyway.err, "обновление не найдено — проверьте ещё раз");
    expect_old_version_whole(*host, program_bytes);
}

}  // namespace
}  // namespace veyra::test
