// The updater through veyra-cmd against two development backends (the domestic and the
// bootstrap endpoint): a signed newer release installs and the restarted program reports
// its version; every spoiled release, transfer or endpoint leaves the old version running
// and nothing behind in or beside the program directory.
#include "harness.hpp"
#include "tar_writer.hpp"

namespace veyra::test {
namespace {

constexpr const char* kCurrent = "1.8.0";

// A development backend on a free loopback port, ended with the test.
class DevBackend {
public:
    DevBackend() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::string server = std::string(VEYRA_SOURCE_DIR) + "/tools/dev-backend/server.mjs";
            ::execlp("node", "node", server.c_str(), "--port", "0", "--quiet", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buf[256];
        while (text.find('\n') == std::string::npos) {
            auto n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        auto at = text.find("http://");
        if (at == std::string::npos) throw std::runtime_error("the development backend did not start: " + text);
        url_ = text.substr(at, text.find('\n', at) - at);
        port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
    }
    ~DevBackend() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& url() const { return url_; }

    // POSTs an admin switch; answers the status.
    int admin(std::string_view what, const json::object& body = {}) {
        auto text = json::serialize(body);
        std::string req = "POST /__admin/" + std::string(what) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(s);
            return 0;
        }
        ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        ::close(s);
        return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
    }

private:
    pid_t pid_ = -1;
    std::string url_;
    std::uint16_t port_ = 0;
};

class Updater : public ::testing::Test {
protected:
    TempDir root{"veyra-update"};
    Install install{root.path() / "app", true, true};
    fs::path scratch = root.path() / "scratch";
    DevBackend domestic, bootstrap;

    void SetUp() override { fs::create_directories(scratch); }

    std::unique_ptr<Host> start(std::string base_urls = "") {
        if (base_urls.empty()) base_urls = domestic.url() + "," + bootstrap.url();
        return std::make_unique<Host>(install, root.path() / "data",
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"VEYRA_TEST_UPDATE_BASE_URLS", base_urls}, {"TMPDIR", scratch.string()}});
    }

    // Offers the tests' release (or `file`) from `backend`, with spoilers in `extra`.
    void offer(DevBackend& backend, json::object extra = {}, fs::path file = VEYRA_TEST_RELEASE) {
        json::object body{{"version", VEYRA_TEST_NEXT_VERSION}, {"notes", "Исправления"},
                          {"pub_date", "2026-12-01T00:00:00Z"}, {"file", file.string()}};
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
        EXPECT_EQ(names_in(install.dir), (std::set<std::string>{"veyra-cmd", "sing-box", "resources"}));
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
    EXPECT_EQ(beside_program(), (std::set<std::string>{"app", "scratch"}));
    EXPECT_TRUE(fs::is_empty(scratch));

    ASSERT_TRUE(host->call("process.restart").ok);
    // The same process now runs the program found in the program directory.
    auto exe = [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(host->pid()) + "/exe", ec).string();
    };
    ASSERT_TRUE(eventually([&] { return exe() == install.cmd().string(); }, 15000ms)) << exe();
    EXPECT_EQ(host->call("app.info").value.at("version"), VEYRA_TEST_NEXT_VERSION);
    EXPECT_TRUE(fs::exists(install.dir / "veyra"));
    EXPECT_TRUE(fs::exists(install.rule_set()));
    // The new version is not offered to itself.
    auto again = host->call("updater.check");
    ASSERT_TRUE(again.ok) << again;
    EXPECT_TRUE(again.value.is_null());
}

TEST_F(Updater, EverySpoiledReleaseLeavesTheOldVersionRunning) {
    // A signed package whose entry climbs out of the staging directory.
    TempDir crafted{"veyra-crafted"};
    const fs::path escaping = crafted.path() / "escape.tar.gz";
    write_tar_gz(escaping, {tar_dir("veyra-1.9.0/"), tar_file("veyra-1.9.0/veyra-cmd", "#!/bin/sh\n", 0755),
                            tar_file("veyra-1.9.0/../../planted", "x")});
    const fs::path link_out = crafted.path() / "link.tar.gz";
    write_tar_gz(link_out, {tar_dir("veyra-1.9.0/"), tar_file("veyra-1.9.0/veyra-cmd", "#!/bin/sh\n", 0755),
                            tar_link("veyra-1.9.0/etc", "../../../etc")});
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
    EXPECT_EQ(r.err, "сервер обновлений недоступен (" + domestic.url() + "/api/v1/update/linux/x86_64/1.8.0: сервер ответил 500; " +
                         bootstrap.url() + "/api/v1/update/linux/x86_64/1.8.0: сервер ответил 500)");
    auto install_anyway = host->call("updater.download_and_install", {{"rid", 1}});
    EXPECT_EQ(install_anyway.err, "обновление не найдено — проверьте ещё раз");
    expect_old_version_whole(*host, program_bytes);
}

}  // namespace
}  // namespace veyra::test
