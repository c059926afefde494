/*
 * Follows the core's output from raw chunks to the journal, one piece at a time: cutting chunks
 * into lines, cleaning a line, keeping the newest lines, and composing the message for a core that
 * exits early. The journal and the core's last error live in a SingboxState and are reached
 * through coroutines, which the tests drive to completion one after another.
 */
#include "core/journal.hpp"
#include "core/output_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <utility>

namespace veyra {
namespace {

namespace asio = boost::asio;

// Each call has an io_context of its own. io.run() returns once the coroutine has no work left,
// and get() then hands over its result or rethrows its exception.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return f.get();
}

const std::string kHint = " (the rights hint)";

// Lines are joined with " | ". One empty line counts as no message, but two give a bare separator
// and so do count. The hint follows a permission phrase in any letter case, and only when the
// phrase is whole: "deni" and "ed" on separate lines do not match.
TEST(EarlyExitMessage, Table) {
    struct Case {
        std::vector<std::string> tail;
        std::string message;
    };
    const Case cases[] = {
        {{}, "ядро остановилось сразу после запуска, без сообщения"},
        {{""}, "ядро остановилось сразу после запуска, без сообщения"},
        {{"", ""}, "ядро остановилось:  | "},
        {{"A", "B", "C"}, "ядро остановилось: A | B | C"},
        {{"open tun: Permission Denied"}, "ядро остановилось: open tun: Permission Denied" + kHint},
        {{"x", "OPERATION NOT PERMITTED"}, "ядро остановилось: x | OPERATION NOT PERMITTED" + kHint},
        {{"the words are split: deni", "ed"}, "ядро остановилось: the words are split: deni | ed"},
        {{"ошибка: доступ запрещён"}, "ядро остановилось: ошибка: доступ запрещён"},
    };
    for (const auto& c : cases) EXPECT_EQ(early_exit_message(c.tail, kHint), c.message);
}

// An empty string and nullopt differ here: blank text is still an entry, while a single invalid
// byte anywhere refuses the whole line. U+00A0 and U+3000 are trimmed as spaces; U+200B is not one
// and stays.
TEST(JournalEntry, TrimsUnicodeSpaceAndDropsInvalidBytes) {
    struct Case {
        std::string bytes;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {"  hello \r", "hello"},
        {"\t\v\f", ""},
        {"", ""},
        {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},
        {"\xE2\x80\x8Bzero width is not space", "\xE2\x80\x8Bzero width is not space"},
        {"in  side  kept", "in  side  kept"},
        {"\xFF\xFE", std::nullopt},
        {"ok then \xC3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(journal_entry_for(c.bytes), c.entry) << c.bytes;
}

// Lines come in batches of one read each; however they are cut, the journal keeps the newest.
TEST(Journal, CoreLinesInAnyBatchesKeepTheNewestUpToCapacity) {
    // The sizes lie on both sides of the capacity of 32, and 7 leaves a last batch of 5. Of 40
    // lines the first 8 must go, so "core 9" is the oldest left.
    for (std::size_t batch : {1u, 7u, 32u, 33u, 40u}) {
        SingboxState state;
        // The closure is a temporary, but run() finishes the coroutine within this statement, so
        // its captures stay valid.
        run([&]() -> asio::awaitable<void> {
            std::vector<std::string> lines;
            for (int i = 1; i <= 40; ++i) {
                lines.push_back("core " + std::to_string(i));
                if (lines.size() == batch || i == 40) co_await append_core_lines(state, std::exchange(lines, {}));
            }
            // An empty batch must change nothing.
            co_await append_core_lines(state, std::vector<std::string>());
        }());
        auto all = run(state.recent_errors.get());
        ASSERT_EQ(all.size(), 32u) << batch;
        EXPECT_EQ(all.front(), "core 9") << batch;
        EXPECT_EQ(all.back(), "core 40") << batch;
    }
}

// Host entries take the journal from 32 to 34. The next core line makes 35 and trims the three
// oldest, cores 9 to 11, so "core 12" comes first.
TEST(Journal, CoreLinesTrimToCapacityHostEntriesDoNot) {
    SingboxState state;
    run([&]() -> asio::awaitable<void> {
        for (int i = 1; i <= 40; ++i) {
            std::vector<std::string> one(1, "core " + std::to_string(i));
            co_await append_core_lines(state, std::move(one));
        }
        co_await append_journal_entry(state, "[veyra] host 1");
        co_await append_journal_entry(state, "[clash-api] host 2");
    }());
    auto all = run(state.recent_errors.get());
    ASSERT_EQ(all.size(), 34u);
    EXPECT_EQ(all.front(), "core 9");
    EXPECT_EQ(all.back(), "[clash-api] host 2");
    run(append_core_lines(state, std::vector<std::string>{"core 41"}));
    all = run(state.recent_errors.get());
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(all.front(), "core 12");
    EXPECT_EQ(all.back(), "core 41");

    auto tail = run(journal_tail(state, 3));
    EXPECT_EQ(tail, (std::vector<std::string>{"[veyra] host 1", "[clash-api] host 2", "core 41"}));
    // Asking for more than there is returns everything.
    EXPECT_EQ(run(journal_tail(state, 100)).size(), 32u);
}

TEST(Journal, ClearingForgetsLinesAndLastError) {
    SingboxState state;
    run(append_core_lines(state, std::vector<std::string>{"x"}));
    CoreRun failed;
    failed.last_error = "ядро остановилось: x";
    run(state.run.set(failed));
    run(clear_diagnostics(state));
    EXPECT_TRUE(run(state.recent_errors.get()).empty());
    EXPECT_FALSE(run(state.run.get()).last_error);
}

// With finish set to false, a last line without its newline is left out.
std::vector<std::string> split_all(const std::vector<std::string>& chunks, bool finish = true) {
    LineSplitter s;
    std::vector<std::string> out;
    for (auto& c : chunks) s.feed(c, out);
    if (finish)
        if (auto rest = s.finish()) out.push_back(*rest);
    return out;
}

// Only \n ends a line, so a \r before it stays in the text. Empty lines are kept, but empty input
// gives no line.
TEST(LineSplitter, LinesAcrossChunks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_all({"a\nb", "c\n", "\n", "tail"}), (V{"a", "bc", "", "tail"}));
    EXPECT_EQ(split_all({"x\r\n"}), (V{"x\r"}));
    EXPECT_EQ(split_all({""}), V{});
    EXPECT_EQ(split_all({"no end"}, false), V{});
}

// The head leaves one byte free and the letter needs two, so it is dropped. The b's that follow do
// not fill that byte either: the rest is skipped up to the newline, and "next" starts afresh.
TEST(LineSplitter, OverlongLineKeepsItsHeadCutAtACharacter) {
    std::string head(kMaxCoreLine - 1, 'a');
    // A two-byte letter straddles the limit: it goes whole, not in half.
    auto out = split_all({head, "я", std::string(100000, 'b'), "\nnext\n"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], head);
    EXPECT_EQ(out[1], "next");

    // A line three times the limit is cut to the limit, not split into three.
    out = split_all({std::string(kMaxCoreLine * 3, 'c')});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), kMaxCoreLine);
}

}  // namespace
}  // namespace veyra
