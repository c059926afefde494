#include "shell/csp.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using veyra::shell::build_csp;
using veyra::shell::origin_of;

struct OriginCase {
    const char* url;
    std::optional<std::string> origin;
};

TEST(ShellCsp, OriginOfBaseUrls) {
    const OriginCase cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com/", "https://api.example.com"},
        {"https://API.Example.COM/v1/path?q=1#frag", "https://api.example.com"},
        {"HTTPS://api.example.com", "https://api.example.com"},
        {"https://api.example.com:8443/x", "https://api.example.com:8443"},
        {"https://api.example.com:443/x", "https://api.example.com"},
        {"http://10.0.0.1:80", "http://10.0.0.1"},
        {"http://127.0.0.1:08080", "http://127.0.0.1:8080"},
        {"https://user:secret@api.example.com/", "https://api.example.com"},
        {"https://[2001:db8::1]:8443/api", "https://[2001:db8::1]:8443"},
        {"https://[2001:db8::1]/api", "https://[2001:db8::1]"},
        // Nothing that could smuggle another directive or source into the policy.
        {"https://a.example.com;script-src *", std::nullopt},
        {"https://a.example.com 'unsafe-inline'", std::nullopt},
        {"https://a.example.com:99999", std::nullopt},
        {"https://a.example.com:", "https://a.example.com"},
        {"https://", std::nullopt},
        {"https://:443", std::nullopt},
        {"https://[::1", std::nullopt},
        {"ftp://files.example.com", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"api.example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(ShellCsp, PolicyDirectivesWithAndWithoutBackends) {
    const std::string fixed =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; ";
    struct Case {
        const char* domestic;
        const char* bootstrap;
        const char* connect;
    } cases[] = {
        {"", "", "connect-src 'self' http://127.0.0.1:8080"},
        {"https://ru.example.com/api", "", "connect-src 'self' http://127.0.0.1:8080 https://ru.example.com"},
        {"", "https://boot.example.org", "connect-src 'self' http://127.0.0.1:8080 https://boot.example.org"},
        {"https://ru.example.com", "https://boot.example.org/x",
         "connect-src 'self' http://127.0.0.1:8080 https://ru.example.com https://boot.example.org"},
        // The same origin twice, and the development backend itself, are listed once.
        {"https://ru.example.com/a", "https://RU.example.com/b",
         "connect-src 'self' http://127.0.0.1:8080 https://ru.example.com"},
        {"http://127.0.0.1:8080/", "", "connect-src 'self' http://127.0.0.1:8080"},
        {"not a url", "https://boot.example.org", "connect-src 'self' http://127.0.0.1:8080 https://boot.example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_csp(c.domestic, c.bootstrap), fixed + c.connect) << c.domestic;
}

TEST(ShellCsp, NoScriptSourceBeyondSelf) {
    auto csp = build_csp("https://ru.example.com", "https://boot.example.org");
    EXPECT_EQ(csp.find("script-src"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(csp.find("'unsafe-inline'"), csp.rfind("'unsafe-inline'")) << "only style-src may allow inline";
}

}  // namespace
