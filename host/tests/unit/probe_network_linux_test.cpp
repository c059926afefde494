// The network probes against real sockets: a TLS server on loopback for the HTTP probe, and
// a network namespace with a 198.18.x.x test address (made by the test) for the TCP probe.
#include "probes/http_probe.hpp"
#include "probes/network_probes.hpp"
#include "probe_tls_test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace veyra::probes {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TlsTestServer;

class ProbeTest : public testing::Test {
protected:
    // Runs the coroutine on workers_ and blocks the test's own thread until it ends. An exception
    // thrown inside the coroutine comes out of get(), so the test fails instead of hanging.
    template <class T>
    T run(asio::awaitable<T> a) {
        return asio::co_spawn(workers_, std::move(a), asio::use_future).get();
    }
    // Two pools, so that a coroutine waiting on workers_ does not take the threads that the probes
    // get for blocking calls through blocking_.
    asio::thread_pool workers_{2};
    asio::thread_pool blocking_{2};
};

// ---- local targets -------------------------------------------------------------------

TEST_F(ProbeTest, LocalTargetsAreRefusedAtOnceWithoutResolving) {
    // A blocking pool that never runs anything: any resolution attempt would end in the
    // time limit instead of an immediate refusal.
    asio::io_context never_run;
    // The spellings cover letter case, surrounding blanks, brackets, private and link-local
    // ranges, the unspecified address and an IPv4 address mapped into IPv6.
    for (const char* host : {"LOCALHOST", " 127.0.0.1 ", "[::1]", "10.1.2.3", "172.31.0.1", "169.254.1.1", "fe80::1",
                             "192.168.7.7", "0.0.0.0", "::ffff:127.0.0.1"}) {
        const auto r = run(probe_tcp(never_run.get_executor(), host, 80));
        EXPECT_FALSE(r.ok) << host;
        // Zero milliseconds is the exact value for a refusal decided by the rules alone, with no
        // clock reading involved.
        EXPECT_EQ(r.ms, 0u) << host;
        EXPECT_EQ(r.error, "refused") << host;
    }
    // resolve_host reports a local name or a bracketed link-local address as nullopt, the same
    // answer as for a failed resolution, so callers cannot tell the two apart.
    EXPECT_EQ(run(resolve_host(never_run.get_executor(), "localhost")), std::nullopt);
    EXPECT_EQ(run(resolve_host(never_run.get_executor(), "Localhost")), std::nullopt);
    EXPECT_EQ(run(resolve_host(never_run.get_executor(), "[fe80::1]")), std::nullopt);
    // Dotted IPv4 texts are answered unchanged, private or not.
    EXPECT_EQ(run(resolve_host(never_run.get_executor(), "192.168.1.1")), "192.168.1.1");
    EXPECT_EQ(run(resolve_host(never_run.get_executor(), "203.0.113.7")), "203.0.113.7");
}

// Work posted to never_run stays queued because nobody calls its run(), so only the time limit can
// end the wait. The reported time is the limit itself, 200, and not a measured value that might
// come out as 201 or 203.
TEST_F(ProbeTest, ResolutionThatOverrunsTheLimitIsATimeoutOfExactlyTheLimit) {
    asio::io_context never_run;
    const auto r = run(probe_tcp(never_run.get_executor(), "probe.veyra.test", 443, 200ms));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.ms, 200u);
    EXPECT_EQ(r.error, "timeout");
    EXPECT_EQ(run(resolve_host(never_run.get_executor(), "probe.veyra.test", 200ms)), std::nullopt);
}

// An empty host is not a local target, so it passes that check and fails as a name: the error is
// "dns", not "refused".
TEST_F(ProbeTest, EmptyHostIsANameError) {
    const auto r = run(probe_tcp(blocking_.get_executor(), "", 80));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "dns");
}

// ---- TCP probe in a network namespace ------------------------------------------------

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A veth pair with one end in the test's own network and the other in a fresh namespace. Host 1 is
// the near end, host 2 the far end, and the other hosts of the /29 belong to nobody. The object
// must outlive every probe of its addresses.
class TestNamespace {
public:
    TestNamespace() {
        const unsigned block = static_cast<unsigned>(::getpid()) % 8192;  // a /29 inside 198.18.0.0/16
        prefix_ = "198.18." + std::to_string(block / 32) + ".";
        base_ = (block % 32) * 8;
        name_ = "veyra-p" + std::to_string(::getpid());
        // Linux allows 15 characters in an interface name; three letters, a process id of up to
        // seven digits and one letter stay below that.
        const std::string va = "vyp" + std::to_string(::getpid()) + "a", vb = "vyp" + std::to_string(::getpid()) + "b";
        // The chain stops at the first command that fails and leaves ok_ false. The far end is
        // moved before it gets its address, because moving an interface to another namespace drops
        // its addresses and takes it down.
        ok_ = sh("ip netns add " + name_) == 0 && sh("ip link add " + va + " type veth peer name " + vb) == 0 &&
              sh("ip link set " + vb + " netns " + name_) == 0 &&
              sh("ip addr add " + address(1) + "/29 dev " + va) == 0 && sh("ip link set " + va + " up") == 0 &&
              sh("ip -n " + name_ + " addr add " + address(2) + "/29 dev " + vb) == 0 &&
              sh("ip -n " + name_ + " link set " + vb + " up") == 0 &&
              sh("ip -n " + name_ + " link set lo up") == 0;
    }
    // Deleting the namespace destroys the far end once nothing else holds the namespace, and a
    // veth pair goes as one, so the near end disappears with it.
    ~TestNamespace() { sh("ip netns del " + name_); }
    bool ok() const { return ok_; }
    std::string address(unsigned host) const { return prefix_ + std::to_string(base_ + host); }

    // A listening socket inside the namespace; connections complete without accept().
    int listen_inside(std::uint16_t& port) const {
        int fd = -1;
        // setns() changes the network namespace of the calling thread only. A short-lived thread
        // makes the switch and ends, so the test's thread stays where it was, while the socket
        // keeps belonging to the namespace it was created in. The join makes fd and port ready to
        // read.
        std::thread([&] {
            const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
            ::close(ns);
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            // The port stays zero from the initializer, so the kernel picks a free one at bind,
            // and getsockname() below reads it back.
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, address(2).c_str(), &a.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(fd, 8);
            socklen_t len = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
        }).join();
        // The result is -1 when the namespace could not be entered, and port is then untouched.
        // Otherwise the caller owns the descriptor and closes it.
        return fd;
    }

private:
    std::string name_, prefix_;
    unsigned base_ = 0;
    bool ok_ = false;
};

TEST_F(ProbeTest, TcpProbeReachesAListenerAndReportsRefusedAndTimeout) {
    TestNamespace ns;
    // Creating namespaces and interfaces needs privileges that many machines do not give a test,
    // hence a skip and not a failure.
    if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
    std::uint16_t port = 0;
    const int listener = ns.listen_inside(port);
    ASSERT_GE(listener, 0);

    auto r = run(probe_tcp(blocking_.get_executor(), ns.address(2), port));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");

    ::close(listener);  // the port is closed now: the namespace answers with a reset
    r = run(probe_tcp(blocking_.get_executor(), ns.address(2), port));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "refused");
    EXPECT_LT(r.ms, 3000u);

    // Nobody owns this address on the link, so the attempt runs into the limit.
    r = run(probe_tcp(blocking_.get_executor(), ns.address(5), 80, 300ms));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.ms, 300u);
    EXPECT_EQ(r.error, "timeout");
}

// ---- HTTP probe against a loopback TLS server ----------------------------------------

class HttpProbe : public ProbeTest {
protected:
    // SIGPIPE is ignored for the whole process because the TLS server writes with plain socket
    // writes. When the probe hangs up before the long body is sent, the signal would otherwise end
    // the test program.
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        // mkdtemp() replaces the X characters in place, so it needs a writable string and not a
        // literal.
        std::string t = (fs::temp_directory_path() / "veyra-pki-XXXXXX").string();
        pki_ = new fs::path(::mkdtemp(t.data()));
        pki_ok_ = testing_support::make_test_pki(*pki_, "localhost");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code does not throw, so a leftover directory cannot fail the
        // suite.
        fs::remove_all(*pki_, ec);
        delete pki_;
    }
    // OpenSSL's default certificate lookup reads SSL_CERT_FILE, which makes the authority in
    // ca.pem the trusted one. The variables are set before the test body starts its first probe.
    void SetUp() override {
        if (!pki_ok_) GTEST_SKIP() << "the openssl tool could not make a test certificate authority";
        ::setenv("SSL_CERT_FILE", (*pki_ / "ca.pem").c_str(), 1);
        ::setenv("VEYRA_TEST_PROBE_HOSTS", "probe-unused.test,localhost", 1);
    }
    HttpProbeResult probe(const std::string& url, std::chrono::milliseconds limit = kHttpProbeLimit) {
        return run(probe_http(blocking_.get_executor(), url, limit));
    }
    // The name selects a pair made by make_test_pki: "server" is signed by ca.pem, "rogue" is
    // signed only by itself. The caller owns the server, and its destruction ends the listening.
    std::unique_ptr<TlsTestServer> server(TlsTestServer::Mode mode, int status = 200, const char* cert = "server") {
        auto s = std::make_unique<TlsTestServer>(*pki_ / (std::string(cert) + ".pem"),
                                                 *pki_ / (std::string(cert) + ".key"), mode, status);
        EXPECT_TRUE(s->ok());
        return s;
    }
    static inline fs::path* pki_ = nullptr;
    static inline bool pki_ok_ = false;
};

TEST_F(HttpProbe, RejectedUrlsAreNeverContacted) {
    auto s = server(TlsTestServer::Mode::answer);
    const std::string port = std::to_string(s->port());
    // The last element is wrapped in std::string because all elements of the braced list must have
    // one type for the loop to deduce it.
    for (const std::string url : {"HTTPS://localhost:" + port + "/", "http://localhost:" + port + "/",
                                  "https://user@localhost:" + port + "/", "https://127.0.0.1:" + port + "/",
                                  "https://localhost.evil:" + port + "/", std::string("ftp://localhost/")}) {
        const auto r = probe(url);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.status, 0u) << url;
        EXPECT_EQ(r.ms, 0u) << url;
        EXPECT_EQ(r.error, "network") << url;
    }
    // The server records a request only after reading it over TLS, so an empty text shows that
    // none of these URLs led to a request.
    EXPECT_EQ(s->last_request(), "");
}

TEST_F(HttpProbe, AnswersStatusOfTheResponseHead) {
    struct Case {
        int status;
        bool ok;
    };
    // Success means 200 to 299, with 299 as the upper edge. A redirect is not followed: 301 is
    // reported as the status and is not a success.
    for (const Case c : {Case{200, true}, Case{204, true}, Case{299, true}, Case{301, false}, Case{404, false},
                         Case{503, false}}) {
        auto s = server(TlsTestServer::Mode::answer, c.status);
        // The mixed-case host is accepted and goes into the Host header as written, while the path
        // and query are sent and "#top" stays behind.
        const auto r = probe("https://LocalHost:" + std::to_string(s->port()) + "/api/v1/health?x=1#top");
        EXPECT_EQ(r.ok, c.ok) << c.status;
        EXPECT_EQ(r.status, static_cast<unsigned>(c.status));
        // The error remains empty even for 404 or 503, because it describes a missing response and
        // not an unwelcome one.
        EXPECT_EQ(r.error, "");
        EXPECT_LT(r.ms, 5000u);
        // rfind() with position 0 matches only at the start, so this checks the request line as a
        // prefix.
        EXPECT_EQ(s->last_request().rfind("GET /api/v1/health?x=1 HTTP/1.1\r\n", 0), 0u) << s->last_request();
        EXPECT_NE(s->last_request().find("\r\nHost: LocalHost:" + std::to_string(s->port()) + "\r\n"),
                  std::string::npos);
    }
}

// The error tells how far the probe came: "connect" up to the end of the TLS handshake, "network"
// after it, and "timeout" when the limit ran out in either phase.
TEST_F(HttpProbe, FailuresWithoutAResponse) {
    {
        auto s = server(TlsTestServer::Mode::hang_after_handshake);
        const auto r = probe("https://localhost:" + std::to_string(s->port()) + "/", 400ms);
        EXPECT_EQ(r.error, "timeout");
        EXPECT_EQ(r.status, 0u);
        // Unlike the TCP probe's timeout, the time here is checked only as a lower bound.
        EXPECT_GE(r.ms, 400u);
    }
    {
        // The TCP connection succeeds but the handshake gets no reply, so the limit has to cover
        // the handshake as well.
        auto s = server(TlsTestServer::Mode::no_handshake);
        const auto r = probe("https://localhost:" + std::to_string(s->port()) + "/", 400ms);
        EXPECT_EQ(r.error, "timeout");
    }
    {
        auto s = server(TlsTestServer::Mode::answer, 200, "rogue");  // not signed by the trusted authority
        const auto r = probe("https://localhost:" + std::to_string(s->port()) + "/");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.error, "connect");
    }
    {
        auto s = server(TlsTestServer::Mode::close_after_handshake);
        const auto r = probe("https://localhost:" + std::to_string(s->port()) + "/");
        EXPECT_EQ(r.error, "network");
        EXPECT_EQ(r.status, 0u);
    }
    // The temporary server dies at the end of the inner block. Its port was free a moment ago and
    // now has no listener, so the connection is refused.
    std::uint16_t closed_port;
    { closed_port = server(TlsTestServer::Mode::answer)->port(); }
    const auto r = probe("https://localhost:" + std::to_string(closed_port) + "/");
    EXPECT_EQ(r.error, "connect");
    // 99999 is above the largest port, 65535. The answer is "connect" and not "network", so the
    // URL passes the gate and fails only when connecting.
    EXPECT_EQ(probe("https://localhost:99999/").error, "connect");
}

}  // namespace
}  // namespace veyra::probes
