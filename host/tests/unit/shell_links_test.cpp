/*
 * Puts URI strings through the shell's link filters: which ones go out to the system's handler,
 * and which ones are the app's own or may be navigated to. Each test walks a table of inputs with
 * expected answers and prints the URI of a row that fails. The rows share no state, so their order
 * does not matter.
 */
#include "shell/links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace veyra::shell;

TEST(ShellLinks, ExternalLinksForTheSystemHandler) {
    // A std::string rather than a char pointer, so that a row can carry a NUL: 20 characters, the
    // NUL and an x make the 22 given as its length. Without that length the text would stop at the
    // NUL.
    struct Case {
        std::string uri;
        bool external;
    } cases[] = {
        {"https://veyra.example.com/cabinet", true},
        {"http://example.org", true},
        {"HTTPS://example.org/", true},
        {"https://user@example.org/", true},
        {"mailto:support@veyra.example.com", true},
        {"mailto:support@veyra.example.com?subject=%D0%9F", true},
        {"tel:+79990000000", true},
        {"https://", false},
        {"https:///path", false},
        {"https://:443/", false},
        {"mailto:", false},
        {"tel:", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n", false},
        {std::string("https://example.org/\0x", 22), false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"app://veyra/index.html", false},
        {"sms:+7999", false},
        {"ftp://example.org", false},
        {"httpx://example.org", false},
        {"", false},
        {"https://example.org/" + std::string(9000, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_external_link(c.uri), c.external) << c.uri;
}

// The app's name has to be the whole host, ended by a slash, a question mark, a hash or the end of
// the text. In front of an @ it is mere user information and the host is what follows.
TEST(ShellLinks, NavigationStaysOnTheApp) {
    struct Case {
        const char* uri;
        bool app;
        bool navigable;
    } cases[] = {
        {"app://veyra/index.html", true, true},
        {"app://veyra/", true, true},
        {"app://veyra", true, true},
        {"app://veyra?x=1", true, true},
        {"app://veyra#top", true, true},
        {"APP://VEYRA/index.html", true, true},
        {"about:blank", false, true},
        {"about:srcdoc", false, true},
        {"app://veyra.evil.example/", false, false},
        {"app://veyra@evil.example/", false, false},
        {"app://veyra:81/", false, false},
        {"app://other/", false, false},
        {"https://veyra.example.com", false, false},
        {"file:///tmp/index.html", false, false},
        {"data:text/html,<script>1</script>", false, false},
        {"javascript:void(0)", false, false},
        {"about:config", false, false},
        {"", false, false},
    };
    // The two answers differ for about:blank and about:srcdoc, which are not app pages yet may be
    // navigated to.
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
        EXPECT_EQ(may_navigate_to(c.uri), c.navigable) << c.uri;
    }
}

}  // namespace
