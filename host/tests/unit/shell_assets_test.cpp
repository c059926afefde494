/*
 * Checks how the desktop shell serves its embedded web page and builds its start-up context. App
 * URIs are mapped to asset paths, paths to content types, and Brotli-packed assets back to their
 * text. The context tests build on that: they pack small files with the local brotli() helper,
 * pass them as a table, and expect either a complete context or an exception. The last test checks
 * the thread with a large stack that such work can be run on.
 */
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "platform/threads.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace veyra::shell;

std::vector<unsigned char> brotli(const std::string& in) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    // The encoder takes the buffer's capacity in this variable and writes the number of bytes used
    // back into it, which is why the buffer is trimmed afterwards.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                                      reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(ShellAssets, ContentTypes) {
    // The extension is matched without regard to case, as in logo.SVG, and is looked for in the
    // last path segment only: the dot in /assets.d/noext belongs to a directory.
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CWQHiJT1.js", "text/javascript; charset=utf-8"},
        {"/assets/index-Uop5wAFt.css", "text/css; charset=utf-8"},
        {"/assets/logo.SVG", "image/svg+xml"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/noext", "application/octet-stream"},
        {"/assets.d/noext", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// Query and fragment are cut off, and an empty path means the index page. Parent steps,
// percent-encoded dots, empty segments, backslashes, another host and another scheme answer
// nullopt, so no path is produced for them.
TEST(ShellAssets, PathsAskedForByAppUris) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"app://veyra/", "/index.html"},
        {"app://veyra", "/index.html"},
        {"app://veyra/index.html", "/index.html"},
        {"app://veyra/?reload=1", "/index.html"},
        {"app://veyra/assets/a.js?v=2#x", "/assets/a.js"},
        {"app://veyra/assets/../../etc/passwd", std::nullopt},
        {"app://veyra/assets/%2e%2e/x", std::nullopt},
        {"app://veyra//etc/passwd", std::nullopt},
        {"app://veyra/assets\\a.js", std::nullopt},
        {"app://other/index.html", std::nullopt},
        {"https://veyra/index.html", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
}

TEST(ShellAssets, DecompressChecksDataAndSize) {
    std::string page = "<!doctype html><title>Veyra</title><div id=\"app\"></div>" + std::string(2000, 'x');
    auto packed = brotli(page);
    // The asset holds the packed length and then the unpacked one. It only points at the bytes, so
    // packed must stay alive while the asset is in use.
    EmbeddedAsset good{"/index.html", packed.data(), packed.size(), page.size()};
    EXPECT_EQ(decompress(good), page);

    // The recorded size must match exactly: one byte too few and one byte too many are both
    // refused, though the packed data itself is intact.
    EmbeddedAsset wrong_size = good;
    wrong_size.size = page.size() - 1;
    EXPECT_FALSE(decompress(wrong_size));
    wrong_size.size = page.size() + 1;
    EXPECT_FALSE(decompress(wrong_size));

    auto damaged = packed;
    // Half a stream is a valid beginning without an end, which must be refused and not answered as
    // partial text.
    damaged.resize(damaged.size() / 2);
    EXPECT_FALSE(decompress(EmbeddedAsset{"/index.html", damaged.data(), damaged.size(), page.size()}));
}

TEST(ShellAppContext, BuiltFromTheEmbeddedFiles) {
    std::string page = "<!doctype html>";
    std::string script = "console.log(1)";
    auto p1 = brotli(page), p2 = brotli(script);
    // The table points into p1 and p2, so both have to outlive it and the calls that read it.
    std::vector<EmbeddedAsset> table{{"/index.html", p1.data(), p1.size(), page.size()},
                                     {"/assets/a.js", p2.data(), p2.size(), script.size()}};
    auto ctx = build_app_context(table, "https://ru.example.com/api", "");
    EXPECT_EQ(ctx.start_url, "app://veyra/index.html");
    // Only the origin of the API address enters the policy; its path, /api, is dropped.
    EXPECT_NE(ctx.csp.find("connect-src 'self' http://127.0.0.1:8080 https://ru.example.com"), std::string::npos);
    EXPECT_EQ(ctx.window.width, 780);
    EXPECT_EQ(ctx.window.height, 620);
    EXPECT_FALSE(ctx.window.resizable);
    EXPECT_FALSE(ctx.window.maximizable);
    EXPECT_EQ(ctx.window.title, "Veyra");
    EXPECT_EQ(ctx.meta.identifier, "com.korrin.vpn.client.desktop");

    // A table without the index page is refused even though its one remaining asset is sound.
    std::vector<EmbeddedAsset> no_index{table[1]};
    EXPECT_THROW(build_app_context(no_index, "", ""), std::runtime_error);
    // The script lacks its last packed byte. The damage is reported while the context is being
    // built, although the index page is fine.
    std::vector<EmbeddedAsset> damaged{table[0], {"/assets/a.js", p2.data(), p2.size() - 1, script.size()}};
    EXPECT_THROW(build_app_context(damaged, "", ""), std::runtime_error);
}

TEST(ShellAppContext, WorkRunsOnAThreadWithTheAskedStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = std::this_thread::get_id();
    ASSERT_TRUE(veyra::platform::run_on_thread_with_stack(kContextStackSize, [&] {
#ifdef _WIN32
        ULONG_PTR low = 0, high = 0;
        ::GetCurrentThreadStackLimits(&low, &high);
        stack = high - low;
#else
        pthread_attr_t attr;
        // Inside the lambda a failed ASSERT returns from the lambda alone, so stack stays 0 and
        // the size check below fails as well.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
#endif
        other_thread = std::this_thread::get_id() != caller;
    }));
    EXPECT_TRUE(other_thread);
    // 8 << 20 is 8388608 bytes. The check is a lower bound because the system may round the stack
    // size up.
    EXPECT_GE(stack, std::size_t{8} << 20);

    // An exception thrown by the work reaches the caller across the thread boundary; uncaught on
    // the new thread, it would end the program.
    EXPECT_THROW(veyra::platform::run_on_thread_with_stack(kContextStackSize, [] { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // A size below the system minimum cannot be set: the work does not run.
    bool ran = false;
    EXPECT_FALSE(veyra::platform::run_on_thread_with_stack(1, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    // The whole text is compared, including the size, so a change of the stack size has to be
    // carried through to this message.
    EXPECT_EQ(kContextThreadFailure, "unable to create thread with 8MiB stack");
}

}  // namespace
