// The probes' pure rules: which targets are local, which URLs may be fetched, which proxy
// variables count as set.
#include "probes/environment.hpp"
#include "probes/http_probe.hpp"
#include "probes/local_target.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

#include <map>
#include <optional>

namespace veyra::probes {
namespace {

struct LocalCase {
    const char* host;
    bool local;
};

class LocalTarget : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalTarget, Classifies) { EXPECT_EQ(is_local_target(GetParam().host), GetParam().local) << GetParam().host; }

INSTANTIATE_TEST_SUITE_P(
    Hosts, LocalTarget,
    testing::Values(LocalCase{"localhost", true}, LocalCase{"LOCALHOST", true}, LocalCase{" 127.0.0.1 ", true},
                    LocalCase{"\t127.8.9.10\n", true}, LocalCase{"[::1]", true}, LocalCase{"[[::1]]", true},
                    LocalCase{"::1", true}, LocalCase{"::", true}, LocalCase{"0.0.0.0", true},
                    LocalCase{"10.1.2.3", true}, LocalCase{"172.16.0.1", true}, LocalCase{"172.31.0.1", true},
                    LocalCase{"169.254.1.1", true}, LocalCase{"192.168.0.10", true}, LocalCase{"fe80::1", true},
                    LocalCase{"febf::1", true}, LocalCase{"fc00::5", true}, LocalCase{"fdff::1", true},
                    LocalCase{"::ffff:127.0.0.1", true}, LocalCase{"fe80::1%lo", true}, LocalCase{"[fe80::1%25eth0]", true}, LocalCase{"[::ffff:192.168.1.1]", true},
                    LocalCase{"172.32.0.1", false}, LocalCase{"172.15.255.255", false},
                    LocalCase{"100.64.0.1", false}, LocalCase{"198.18.0.2", false}, LocalCase{"8.8.8.8", false},
                    LocalCase{"fec0::1", false}, LocalCase{"2001:db8::1", false}, LocalCase{"::ffff:8.8.8.8", false},
                    LocalCase{"localhost.example", false}, LocalCase{"my-localhost", false},
                    LocalCase{"", false},
                    // Every spelling the resolver reads as an address counts as that address.
                    LocalCase{"127.1", true}, LocalCase{"127.0.1", true}, LocalCase{"2130706433", true},
                    LocalCase{"0x7f000001", true}, LocalCase{"0X7F.1", true}, LocalCase{"0177.0.0.1", true},
                    LocalCase{"127.000.000.001", true}, LocalCase{"0", true}, LocalCase{"0.1.2.3", true},
                    LocalCase{"012.1", true}, LocalCase{"010.0.0.1", false}, LocalCase{"0x08080808", false},
                    LocalCase{"134744072", false}, LocalCase{"1.2.3.4.5", false}, LocalCase{"256.1.1.1", false},
                    LocalCase{"08.1.1.1", false}, LocalCase{"0x", false}, LocalCase{"1..1", false},
                    // Multicast, in either family.
                    LocalCase{"224.0.0.1", true}, LocalCase{"239.255.255.250", true}, LocalCase{"ff02::1", true},
                    LocalCase{"::ffff:224.0.0.251", true}, LocalCase{"223.255.255.255", false}));

// The last part fills all the bytes that the earlier parts leave. In 1.2.65535 it has 16 bits and
// gives 0x0102FFFF, so 65536 is one too many; in 1.16777215 it has 24 bits, and alone it has 32.
// Blanks are refused here, although is_local_target accepts them around an address.
TEST(Ipv4, EverySpellingTheResolverReads) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> addr;
    };
    for (const auto& c : {Case{"127.1", 0x7F000001u}, Case{"1.2.65535", 0x0102FFFFu}, Case{"1.16777215", 0x01FFFFFFu},
                          Case{"4294967295", 0xFFFFFFFFu}, Case{"0xFFFFFFFF", 0xFFFFFFFFu}, Case{"037777777777", 0xFFFFFFFFu},
                          Case{"1.2.65536", std::nullopt}, Case{"1.16777216", std::nullopt},
                          Case{"4294967296", std::nullopt}, Case{"1.2.3.256", std::nullopt}, Case{".1.2.3", std::nullopt},
                          Case{"1.2.3.", std::nullopt}, Case{"1.2.3.4 ", std::nullopt}, Case{"09", std::nullopt}})
        EXPECT_EQ(parse_ipv4_any_form(c.text), c.addr) << c.text;
}

TEST(Ipv4, DottedFormIsStrictAndZeroIsNotPrivate) {
    // Byte by byte, 203 is 0xCB, 0 is 0x00, 113 is 0x71 and 7 is 0x07. The strict form wants
    // exactly four decimal parts without leading zeros or blanks.
    EXPECT_EQ(parse_dotted_ipv4("203.0.113.7"), 0xCB007107u);
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", "a.b.c.d", ""})
        EXPECT_FALSE(parse_dotted_ipv4(bad)) << bad;
    EXPECT_FALSE(is_private_ipv4(0));
    EXPECT_TRUE(is_private_ipv4(*parse_dotted_ipv4("127.255.255.255")));
    EXPECT_FALSE(is_private_ipv4(*parse_dotted_ipv4("192.169.0.1")));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// Port and target are compared only for accepted URLs.
struct UrlCase {
    const char* name;
    const char* url;
    bool accepted;
    const char* port;
    const char* target;
};

class ProbeUrlGate : public testing::TestWithParam<UrlCase> {};

TEST_P(ProbeUrlGate, OnlyHttpsToAnAllowedHost) {
    // The allowed names are in lower case. A URL's host matches them whatever its letter case, but
    // only as a whole name.
    const std::vector<std::string> allowed = {"api.veyra.test", "boot.veyra.test"};
    const auto& c = GetParam();
    const auto u = accept_probe_url(c.url, allowed);
    // A refused URL that was expected to be refused passes this line with nothing to read, hence
    // the return before the fields are used.
    ASSERT_EQ(u.has_value(), c.accepted) << c.url;
    if (!u) return;
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
}

// A missing port becomes 443, and a missing path becomes "/", also in front of a bare query:
// "?a=1" turns into "/?a=1". The scheme must be in lower case although the host need not be. Any
// user part refuses the URL, even when it looks like an allowed host, since the real host is what
// follows the "@".
INSTANTIATE_TEST_SUITE_P(
    Urls, ProbeUrlGate,
    testing::Values(UrlCase{"plain", "https://api.veyra.test/api/v1/health", true, "443", "/api/v1/health"},
                    UrlCase{"second_host", "https://boot.veyra.test", true, "443", "/"},
                    UrlCase{"host_in_capitals", "https://API.Veyra.TEST/x", true, "443", "/x"},
                    UrlCase{"with_port", "https://api.veyra.test:8443/x", true, "8443", "/x"},
                    UrlCase{"query_without_path", "https://api.veyra.test?a=1", true, "443", "/?a=1"},
                    UrlCase{"fragment_dropped", "https://api.veyra.test/p#frag", true, "443", "/p"},
                    UrlCase{"capital_scheme", "HTTPS://api.veyra.test/", false, "", ""},
                    UrlCase{"plain_http", "http://api.veyra.test/", false, "", ""},
                    UrlCase{"user_information", "https://user@api.veyra.test/", false, "", ""},
                    UrlCase{"allowed_host_as_user", "https://api.veyra.test@evil.example/", false, "", ""},
                    UrlCase{"longer_name", "https://api.veyra.test.evil.example/", false, "", ""},
                    UrlCase{"prefix_of_name", "https://api.veyra.tes/", false, "", ""},
                    UrlCase{"other_host", "https://example.com/", false, "", ""},
                    UrlCase{"empty_host", "https:///x", false, "", ""},
                    UrlCase{"not_a_url", "api.veyra.test", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeUrlGate, NoAllowedHostsRefusesEverything) {
    EXPECT_FALSE(accept_probe_url("https://api.veyra.test/", {}));
    // An empty entry in the allowed list must not match a URL whose host is empty.
    EXPECT_FALSE(accept_probe_url("https:///", {""}));
}

// This function is more lenient than accept_probe_url: it takes plain http and drops user
// information and the port instead of refusing them.
TEST(BaseUrlHost, TakesTheHostPart) {
    EXPECT_EQ(host_of_base_url("https://api.veyra.test/api"), "api.veyra.test");
    EXPECT_EQ(host_of_base_url("https://api.veyra.test:8443"), "api.veyra.test");
    EXPECT_EQ(host_of_base_url("http://u:p@h.test/"), "h.test");
    EXPECT_EQ(host_of_base_url(""), "");
}

// The order comes from the function and not from the map, which would put all_proxy before
// http_proxy. Blank means blank in Unicode too, so a value made only of no-break and ideographic
// spaces does not count, while " x " does.
TEST(ProxyEnvVars, FixedOrderAndOnlyNonBlankUtf8Values) {
    const std::map<std::string, std::string> env = {
        {"all_proxy", "socks5://127.0.0.1:1080"},
        {"HTTPS_PROXY", "   "},
        {"http_proxy", "http://proxy:3128"},
        {"HTTP_PROXY", "\xA0\xA0"},  // not UTF-8
        {"ALL_PROXY", "\xC2\xA0\xE3\x80\x80"},  // no-break space and ideographic space only
        {"https_proxy", " x "},
    };
    // A variable that is absent answers nullopt and one that is set but blank answers its text;
    // both end up left out of the result.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    using platform::NameCase;
    EXPECT_EQ(proxy_env_vars(lookup, NameCase::sensitive), (std::vector<std::string>{"http_proxy", "https_proxy", "all_proxy"}));
    EXPECT_TRUE(proxy_env_vars([](const char*) { return std::optional<std::string>{}; }, NameCase::sensitive).empty());
    EXPECT_TRUE(proxy_env_vars([](const char*) { return std::optional<std::string>{""}; }, NameCase::sensitive).empty());
    // Where names ignore case, each spelling finds the one variable: named once.
    const std::map<std::string, std::string> one_each = {{"http_proxy", "http://proxy:3128"}, {"ALL_PROXY", "socks5://x"}};
    // Imitates an environment that ignores letter case: asking for HTTP_PROXY finds the entry
    // stored as http_proxy. The result therefore carries the spelling that was asked for first,
    // the capital one, and not the stored one.
    auto any_case = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [k, v] : one_each)
            if (platform::same_variable(k, name, NameCase::ignored)) return v;
        return std::nullopt;
    };
    EXPECT_EQ(proxy_env_vars(any_case, NameCase::ignored), (std::vector<std::string>{"HTTP_PROXY", "ALL_PROXY"}));
}

TEST(ProxyEnvVars, ReadsTheProcessEnvironment) {
    // All six spellings are cleared first, because the machine running the tests may have a proxy
    // configured.
    for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        veyra::test::unset_env(n);
    veyra::test::set_env("ALL_PROXY", "socks5://x");
    // Set but blank, so HTTPS_PROXY has to be missing from the result on every platform.
    veyra::test::set_env("HTTPS_PROXY", "   ");
    veyra::test::set_env("HTTP_PROXY", "http://x");
#ifdef _WIN32
    // Windows ignores the letter case of names: each spelling finds the same variable, which
    // is named once.
    EXPECT_EQ(proxy_env_vars(), (std::vector<std::string>{"HTTP_PROXY", "ALL_PROXY"}));
#else
    // Names differ by case here and the lower-case ones were unset above, so only the two capital
    // names with a real value remain.
    EXPECT_EQ(proxy_env_vars(), (std::vector<std::string>{"HTTP_PROXY", "ALL_PROXY"}));
#endif
}

}  // namespace
}  // namespace veyra::probes
