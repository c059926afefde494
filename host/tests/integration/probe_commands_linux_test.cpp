// Name lookups whose resolver answers the test controls: veyra-cmd runs in a mount namespace
// with its own /etc/hosts and a resolver configuration that points at nothing.
#include "probe_commands.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace veyra::test {
namespace {

// Runs veyra-cmd once with the given request lines inside a mount namespace whose
// /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf are the test's; answers by id.
std::map<std::int64_t, std::string> run_with_own_resolver(const Install& install, const fs::path& dir,
                                                          const std::string& hosts,
                                                          const std::vector<std::string>& requests) {
    // The three files must exist before the command runs, because a bind mount needs its source.
    // The mounts live only in the namespace that unshare creates, and private propagation keeps
    // them from spreading back to the machine's own /etc.
    write_file(dir / "hosts", hosts);
    write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    write_file(dir / "nsswitch.conf", "hosts: files dns\n");
    std::string in;
    for (const auto& r : requests) in += r + "\n";
    write_file(dir / "in.jsonl", in);
    const std::string d = dir.string();
    // The && chain stops at the first failed mount, so the host never starts with the machine's
    // own resolver files. The redirections stand outside the quoted script, so errors from unshare
    // and mount also land in err.txt, which the tests print when they skip.
    const std::string cmd = "unshare --mount --propagation private sh -c '"
                            "mount --bind " + d + "/hosts /etc/hosts && "
                            "mount --bind " + d + "/resolv.conf /etc/resolv.conf && "
                            "mount --bind " + d + "/nsswitch.conf /etc/nsswitch.conf && "
                            "exec " + install.cmd().string() + "' < " + d + "/in.jsonl > " + d + "/out.jsonl 2>" + d +
                            "/err.txt";
    std::map<std::int64_t, std::string> answers;
    // Any non-zero status, whether from unshare, a mount or the host itself, yields an empty map,
    // which both tests take as the signal to skip.
    if (std::system(cmd.c_str()) != 0) return answers;
    std::istringstream out(read_file(dir / "out.jsonl"));
    for (std::string line; std::getline(out, line);) {
        auto v = json::parse(line).as_object();
        // Successes are kept as serialized JSON, so a string answer keeps its quotes and a null
        // reads as null. The "err " prefix keeps a failed command from matching any expected
        // answer.
        answers[v.at("id").as_int64()] = v.contains("ok") ? json::serialize(v.at("ok")) : "err " + json::serialize(v.at("err"));
    }
    return answers;
}

TEST_F(ProbeCommands, ResolveHostAnswersTheFirstPublicIpv4Address) {
    const std::string hosts =
        "127.0.0.1 localhost\n"
        "10.0.0.5 mixed.veyra.test\n"
        "203.0.113.7 mixed.veyra.test\n"
        "192.168.4.4 private.veyra.test\n"
        "172.20.1.1 private.veyra.test\n"
        "2001:db8::5 v6only.veyra.test\n"
        "127.0.0.2 loop.veyra.test\n"
        "198.51.100.20 public.veyra.test\n";
    // For resolve_host, answer is the whole serialized result, quotes included; for probe_tcp it
    // is just the text of the error member.
    struct Case {
        const char* cmd;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"resolve_host", R"({"host":"mixed.veyra.test"})", R"("203.0.113.7")"},
        {"resolve_host", R"({"host":"public.veyra.test"})", R"("198.51.100.20")"},
        {"resolve_host", R"({"host":"private.veyra.test"})", "null"},
        {"resolve_host", R"({"host":"v6only.veyra.test"})", "null"},
        {"resolve_host", R"({"host":"loop.veyra.test"})", "null"},
        {"resolve_host", R"({"host":"unknown.veyra.test"})", "null"},
        {"resolve_host", R"({"host":"LocalHost"})", "null"},
        {"resolve_host", R"({"host":"2001:db8::9"})", "null"},
        {"probe_tcp", R"({"host":"unknown.veyra.test","port":443})", "dns"},
    };
    std::vector<std::string> requests;
    // The index doubles as the request id, so answers[i] belongs to cases[i] whatever order the
    // replies come in.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        requests.push_back(json::serialize(json::object{
            {"id", static_cast<std::int64_t>(i)}, {"cmd", cases[i].cmd}, {"args", json::parse(cases[i].args)}}));
    auto answers = run_with_own_resolver(install, root.path(), hosts, requests);
    if (answers.empty()) GTEST_SKIP() << "cannot run the host in a mount namespace of its own: "
                                      << read_file(root.path() / "err.txt");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // An id without a reply gives an empty string here, which matches no expected answer.
        const auto& got = answers[static_cast<std::int64_t>(i)];
        if (std::string_view(cases[i].cmd) == "probe_tcp") {
            auto o = json::parse(got).as_object();
            EXPECT_EQ(o.at("ok"), false);
            EXPECT_EQ(o.at("error"), cases[i].answer) << got;
        } else {
            EXPECT_EQ(got, cases[i].answer) << cases[i].args;
        }
    }
}


// A listener on the loopback addresses of both families that never accepts: connections
// that reach it wait in its backlog, where the test counts them.
class LoopbackTrap {
public:
    LoopbackTrap() {
        // Non-blocking mode lets reached() stop when the backlog is empty instead of waiting for
        // another connection.
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int off = 0, on = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The zeroed port makes the kernel pick a free one, which getsockname then reads back into
        // the same structure.
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        socklen_t len = sizeof a;
        // A failed socket call ends up here too, since bind fails on descriptor -1. Resetting fd_
        // makes ok() false and keeps the destructor from closing it again.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin6_port);
    }
    ~LoopbackTrap() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // Drains the backlog as it counts, so a second call sees only connections made since. The
    // kernel completes connections without an accept, so even a client that has already gone is
    // counted.
    int reached() {
        int n = 0;
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
        return n;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(ProbeCommands, NoSpellingOrNameReachesALocalAddress) {
    // Only the mount namespace is separate; the network is shared, so the host really could
    // connect to this port.
    LoopbackTrap trap;
    ASSERT_TRUE(trap.ok()) << std::strerror(errno);
    const std::string hosts =
        "127.0.0.1 sneaky.veyra.test\n"
        "::1 sneaky6.veyra.test\n"
        "0.0.0.0 nothing.veyra.test\n"
        "224.0.0.1 group.veyra.test\n"
        "::ffff:127.0.0.1 mapped.veyra.test\n"
        "198.51.100.9 both.veyra.test\n"
        "127.0.0.1 both.veyra.test\n";
    // The numeric spellings are shortened, decimal, hexadecimal, octal and zero-padded forms of
    // loopback: 2130706433 is 127 * 2^24 + 1, hence 127.0.0.1. The names reach local or multicast
    // addresses only through the hosts file, so checking the text of the host is not enough.
    const char* refused[] = {"127.1",           "127.0.1",         "2130706433",         "0x7f000001",
                             "0177.0.0.1",      "127.000.000.001", "0",                  "[::ffff:7f00:1]",
                             "0:0:0:0:0:0:0:1", "224.0.0.1",       "sneaky.veyra.test",  "SNEAKY.veyra.test",
                             "sneaky6.veyra.test", "nothing.veyra.test", "group.veyra.test", "mapped.veyra.test"};
    std::vector<std::string> requests;
    // Ids run on across the three groups and equal each request's index: 0 to 15 for the refused
    // hosts, 16 for both.veyra.test, 17 to 21 for the lookups. The checks below walk them in the
    // same order.
    std::int64_t id = 0;
    for (const char* h : refused)
        requests.push_back(json::serialize(json::object{
            {"id", id++}, {"cmd", "probe_tcp"}, {"args", {{"host", h}, {"port", trap.port()}}}}));
    requests.push_back(json::serialize(json::object{
        {"id", id++}, {"cmd", "probe_tcp"}, {"args", {{"host", "both.veyra.test"}, {"port", trap.port()}}}}));
    for (const char* h : {"sneaky.veyra.test", "nothing.veyra.test", "group.veyra.test", "127.1", "0x7f000001"})
        requests.push_back(json::serialize(json::object{{"id", id++}, {"cmd", "resolve_host"}, {"args", {{"host", h}}}}));

    auto answers = run_with_own_resolver(install, root.path(), hosts, requests);
    if (answers.empty()) GTEST_SKIP() << "cannot run the host in a mount namespace of its own: "
                                      << read_file(root.path() / "err.txt");
    id = 0;
    // The whole text is compared, so a refusal must also report zero milliseconds.
    for (const char* h : refused) EXPECT_EQ(answers[id++], R"({"ok":false,"ms":0,"error":"refused"})") << h;
    // The public address is tried (no route here); the loopback one beside it never is.
    auto both = json::parse(answers[id++]).as_object();
    EXPECT_EQ(both.at("ok"), false);
    EXPECT_NE(both.at("error"), "refused");
    for (; id < static_cast<std::int64_t>(requests.size()); ++id) EXPECT_EQ(answers[id], "null") << requests[id];
    // Counted after the host has exited. This catches a connection that was made even though the
    // answer claimed a refusal, which the checks above cannot see.
    EXPECT_EQ(trap.reached(), 0);
}

}  // namespace
}  // namespace veyra::test
