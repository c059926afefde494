// The block skipper's kernels against each other, and the counters decoder against an
// independent simdjson decoder, on handwritten edge cases and on generated documents.
#include "telemetry/counters_decoder.hpp"
#include "telemetry/json_scan.hpp"

#include "simdjson_counters.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veyra::telemetry {
namespace {

using json_scan::Kernel;

// The vector kernels need CPU support, so they are filtered at run time; running one the machine
// lacks would stop the tests with an illegal instruction.
std::vector<Kernel> kernels_here() {
    std::vector<Kernel> out;
    for (Kernel k : {Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512})
        if (json_scan::kernel_available(k)) out.push_back(k);
    return out;
}

// `text` placed after an opening bracket at `shift` bytes into fresh memory, with `tail`
// repeated through the read-ahead room, as stale bytes of an earlier body would be.
struct Placed {
    // Both offsets count from the start of the memory. In particular, size is where the text ends,
    // not its length: 10 bytes of text at shift 3 give begin 4 and size 14.
    std::vector<char> memory;
    std::size_t begin;
    std::size_t size;

    // The default tail is made of a closing bracket, a quote, a brace and a backslash, so a kernel
    // that lets bytes past the end count gives a wrong answer. The tail must not be empty, as its
    // length is the divisor below.
    Placed(const std::string& text, std::size_t shift, const std::string& tail = "]\"}\\")
        : memory(shift + 1 + text.size() + json_scan::kReadAhead), begin(shift + 1), size(shift + 1 + text.size()) {
        memory[shift] = '[';
        std::copy(text.begin(), text.end(), memory.begin() + static_cast<std::ptrdiff_t>(begin));
        for (std::size_t i = size; i < memory.size(); ++i) memory[i] = tail[(i - size) % tail.size()];
    }
    // Offset of the end found, counted from the start of `text`.
    std::size_t skip(Kernel k) const {
        // npos is passed on as it is; subtracting begin from it would turn "not found" into an
        // ordinary-looking offset that changes with the shift.
        const auto end = json_scan::skip_container(memory.data(), size, begin, k);
        return end == json_scan::npos ? end : end - begin;
    }
};

// The opening bracket is not part of the text, so a skip begins one level deep and "]" alone ends
// at 1.
struct SkipCase {
    const char* name;
    std::string text;  // what follows the opening bracket
    std::size_t end;   // offset just past the matching bracket within `text`, or npos
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// With the opening quote in front these fill 63 bytes, which puts the next character at offset 63,
// the last of a 64-byte block.
const std::string a62(62, 'a');

class SkipContainer : public testing::TestWithParam<SkipCase> {};

TEST_P(SkipContainer, EveryKernelFindsTheMatchingBracket) {
    const auto& c = GetParam();
    // Every alignment of the text against the 64-byte blocks.
    for (std::size_t shift = 0; shift < 64; ++shift) {
        const Placed placed(c.text, shift);
        for (Kernel k : kernels_here())
            ASSERT_EQ(placed.skip(k), c.end) << json_scan::kernel_name(k) << " shift " << shift;
    }
}

// Square and curly brackets share one depth count: in "{]x]" the depth goes 1, 2, 1, 0, giving 4
// and not 2. In the carried escape the backslash is at 63, the quote it escapes at 64, the bracket
// inside the string at 65, the real closing quote at 66 and the match at 67, so the end is 68. The
// last row has 70 spaces and then the tail's bracket, which a block read sees but must not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipContainer,
    testing::Values(
        SkipCase{"empty_array", "]", 1}, SkipCase{"nested", R"([{"a":[1]},{}]],9])", 15},
        SkipCase{"mixed_kinds_only_count", "{]x]", 4},
        SkipCase{"brackets_in_strings", R"("]}[{",1])", 9},
        SkipCase{"escaped_quote_in_string", R"("a\"]",2])", 9},
        SkipCase{"escaped_backslash_before_quote", R"("a\\"])", 6},
        SkipCase{"three_backslashes_then_quote", R"("\\\"]"])", 8},
        // The block boundary falls between the escaping backslash and the quote it escapes.
        SkipCase{"escape_carried_into_the_next_block", "\"" + a62 + "\\\"]\"]", 68},
        SkipCase{"escaped_backslash_ends_the_block", "\"" + a62 + "\\\\\"]", 67},
        SkipCase{"string_spans_blocks", "\"" + std::string(100, '[') + "\"]", 103},
        SkipCase{"bracket_is_the_last_byte_of_a_block", std::string(63, ' ') + "]", 64},
        SkipCase{"bracket_is_the_first_byte_of_a_block", std::string(64, ' ') + "]", 65},
        SkipCase{"deep", std::string(200, '[') + std::string(201, ']'), 401},
        SkipCase{"many_blocks", std::string(5000, ' ') + "{" + std::string(3000, 'x') + "}]", 8003},
        SkipCase{"nothing", "", json_scan::npos}, SkipCase{"not_closed", "[1,2]", json_scan::npos},
        SkipCase{"ends_inside_a_string", R"("]]]]])", json_scan::npos},
        SkipCase{"ends_on_an_escape", R"("\)", json_scan::npos},
        SkipCase{"closed_only_in_the_bytes_past_the_end", std::string(70, ' '), json_scan::npos}),
    [](const auto& info) { return std::string(info.param.name); });

// Text made mostly of the bytes the kernels look at, in runs long enough to cross blocks.
std::string bracket_soup(std::mt19937_64& rng) {
    // Single quotes and backslashes are included on purpose: the soup need not be valid JSON, as
    // the kernels only have to agree on where a container ends.
    static const char* const pieces[] = {"\"", "\\", "\\\\", "\\\"", "[", "]", "{", "}", "a", " ",
                                         "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"", "[[[[[[[[", "]]]]]]]]"};
    std::string s;
    const std::size_t pieces_wanted = rng() % 120;
    for (std::size_t i = 0; i < pieces_wanted; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
}

TEST(SkipContainerGenerated, VectorKernelsAgreeWithTheByteByByteKernel) {
    const auto kernels = kernels_here();
    // The seed is constant and the engine's sequence is set by the C++ standard, so a failing
    // round comes back on the next run.
    std::mt19937_64 rng(20261215);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = bracket_soup(rng);
        // The added bracket keeps the tail from being empty when the soup is, and puts at least
        // one closing bracket into the pattern beyond the text.
        const Placed placed(text, rng() % 64, bracket_soup(rng) + "]");
        // The scalar answer is the yardstick, npos included, so this test shows agreement; the
        // handwritten cases above are what tie the answer to known offsets.
        const auto expected = placed.skip(Kernel::scalar);
        for (Kernel k : kernels) ASSERT_EQ(placed.skip(k), expected) << json_scan::kernel_name(k) << ": " << text;
    }
}

// ---- the decoder against simdjson ----------------------------------------------------

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // A JSON object whose members include the counters, spelled and valued in many ways.
    std::string document() {
        std::string s = space() + "{" + space();
        // From none to 8 members, with names drawn independently, so the same counter can turn up
        // twice and both decoders must then refuse the document.
        const std::size_t members = pick(9);
        for (std::size_t i = 0; i < members; ++i) {
            if (i) s += "," + space();
            // The first four entries are two spellings of each counter, and the comparison below
            // relies on those positions. Others, such as uploadTotals and upload, are near misses
            // that must not be taken for a counter.
            static const char* const names[] = {"uploadTotal", "downloadTotal", "upload\\u0054otal",
                                                "\\u0064ownloadTotal", "memory", "connections", "uploadTotals",
                                                "upload", "\\u043f\\u0443\\u0442\\u044c", "\\ud83d\\ude00"};
            const std::string name = pick(4) ? names[pick(std::size(names))] : text(12);
            s += "\"" + name + "\"" + space() + ":" + space();
            const bool counter = name == names[0] || name == names[1] || name == names[2] || name == names[3];
            // A counter gets a counter-like value two times in three; otherwise it falls through
            // to value(0) and may hold a string, an array or an object.
            s += counter && pick(3) ? counter_value() : name == "connections" ? connections() : value(0);
            s += space();
        }
        return s + "}" + space();
    }

private:
    // Gives 0 to n - 1, so n must not be 0. As a condition, pick(n) is true in n - 1 cases out of
    // n.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    std::string space() {
        static const char* const spaces[] = {"", "", "", "", " ", "\n", "\t", "\r\n", "  "};
        return spaces[pick(std::size(spaces))];
    }

    // A string body with the escapes and bytes that trip skippers.
    std::string text(std::size_t max_pieces) {
        // Each piece is a whole escape or plain characters, so any sequence of them is a valid
        // string body. A lone quote or backslash here would break documents by accident.
        static const char* const pieces[] = {"a",  "host", "\\\"", "\\\\", "\\\\\\\\", "\\\\\\\"", "[",
                                             "]",  "{",    "}",    ",",    ":",        "\\u0041",  "\\ud83d\\ude00",
                                             "\\n", "\\/", "путь", "C:\\\\Program Files\\\\app.exe"};
        std::string s;
        const std::size_t n = pick(max_pieces + 1);
        for (std::size_t i = 0; i < n; ++i) s += pieces[pick(std::size(pieces))];
        // One string in twenty gains up to 199 plain characters, enough to stretch it across
        // several 64-byte blocks.
        if (!pick(20)) s += std::string(pick(200), 'x');
        return s;
    }

    // Builds numbers within JSON's grammar: a whole part without leading zeros, then perhaps a
    // fraction and an exponent. Exponents run to 399, past what a double can hold, which matters
    // only if a decoder converts values it should step over.
    std::string number() {
        std::string s = pick(3) ? "" : "-";
        // The random shift of 0 to 63 bits spreads the lengths; without it nearly all the numbers
        // would have 19 or 20 digits.
        s += pick(4) ? std::to_string(rng_() >> pick(64)) : "0";
        if (!pick(4)) s += "." + std::to_string(pick(1000));
        if (!pick(6)) s += std::string(pick(2) ? "e" : "E") + (pick(2) ? "+" : "-") + std::to_string(pick(400));
        return s;
    }

    std::string value(int depth) {
        // Choices 4 to 6 open a container and call value again one level deeper. From depth 5 on
        // only choices 0 to 3 remain, so the recursion ends.
        switch (pick(depth < 5 ? 7 : 4)) {
        case 0: return "\"" + text(8) + "\"";
        case 1: return number();
        case 2: {
            static const char* const literals[] = {"true", "false", "null"};
            return literals[pick(3)];
        }
        case 3: return "\"\"";
        case 4:
        case 5: {
            std::string s = "[" + space();
            const std::size_t n = pick(5);
            for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + space() + value(depth + 1) + space();
            return s + "]";
        }
        default: {
            std::string s = "{" + space();
            const std::size_t n = pick(5);
            for (std::size_t i = 0; i < n; ++i)
                s += (i ? "," : "") + space() + "\"" + text(3) + "\"" + space() + ":" + space() + value(depth + 1);
            return s + "}";
        }
        }
    }

    // Each entry carries an uploadTotal below the top level with a value of any kind, even a
    // negative number or text, and that must neither be counted nor cause a refusal. Starting at
    // value(3) leaves room for two more levels of nesting.
    std::string connections() {
        std::string s = "[";
        const std::size_t n = pick(30);
        for (std::size_t i = 0; i < n; ++i)
            s += (i ? "," : "") + std::string(R"({"chains":["vpn-out"],"download":)") + std::to_string(pick(1u << 30)) +
                 R"(,"metadata":{"host":")" + text(6) + R"(","processPath":")" + text(4) +
                 R"("},"uploadTotal":)" + value(3) + "}";
        return s + "]";
    }

    // Two in three are plain unsigned numbers from 1 to 64 bits long. The rest sit at the limits:
    // the largest 64-bit value, the one above it, wrong types, and spellings such as 01 and a bare
    // minus that are not JSON at all.
    std::string counter_value() {
        static const char* const odd[] = {"-1", "-0", "1.5", "1e3", "0.0", "\"10\"", "null", "true", "[1]", "{}",
                                          "18446744073709551615", "18446744073709551616", "99999999999999999999",
                                          "0", "00", "01", "-"};
        if (pick(3)) return std::to_string(rng_() >> pick(64));
        return odd[pick(std::size(odd))];
    }

    // Every choice draws from this one engine, so adding or removing a draw, or a piece in a
    // table, changes the documents that follow and with them the counts the tests below expect.
    std::mt19937_64 rng_;
};

TEST(CountersDecoderGenerated, AgreesWithSimdjsonOnDemand) {
    // The order fixes the meaning of the results: want[0] is the upload and want[1] the download.
    static constexpr std::string_view kKeys[] = {"uploadTotal", "downloadTotal"};
    Generator generate(77);
    CountersDecoder decoder;
    // Both decoders live through all the rounds, so a trace left by one document, a refused one
    // included, would show as a disagreement on a later one.
    reference::SimdjsonCounters reference;
    int accepted = 0;
    for (int round = 0; round < 6000; ++round) {
        const std::string doc = generate.document();
        decoder.buffer().assign(doc);
        TrafficTotals got;
        std::string error;
        const bool ok = decoder.decode_traffic(got, error);

        std::uint64_t want[2];
        std::string reference_error;
        // The reference reads the decoder's own buffer, which has the padding simdjson needs past
        // the text. The comparison therefore also relies on decode_traffic leaving those bytes as
        // they were.
        const bool reference_ok = reference.decode(decoder.buffer(), kKeys, want, 2, reference_error);
        // Only the verdict is compared, not the wording of the two errors. The totals are looked
        // at after both accept, since want has no values before that.
        ASSERT_EQ(ok, reference_ok) << "ours: " << error << "\nsimdjson: " << reference_error << "\n" << doc;
        if (!ok) continue;
        ++accepted;
        ASSERT_EQ(got.upload, want[0]) << doc;
        ASSERT_EQ(got.download, want[1]) << doc;
    }
    // Both outcomes must be well represented for the comparison to mean anything.
    EXPECT_GT(accepted, 1000);
    EXPECT_LT(accepted, 5000);
}

// Any body cut short is refused: nothing half-read passes for a complete answer.
TEST(CountersDecoderGenerated, EveryTruncationIsRefused) {
    Generator generate(91);
    CountersDecoder decoder;
    int checked = 0;
    // Refused documents do not count towards the 150, so up to 400 are generated; the check after
    // the loop fails if too few were accepted.
    for (int round = 0; round < 400 && checked < 150; ++round) {
        const std::string doc = generate.document();
        decoder.buffer().assign(doc);
        TrafficTotals totals;
        std::string error;
        if (!decoder.decode_traffic(totals, error)) continue;
        ++checked;
        // White space may follow the last brace, and losing it leaves a complete document. With a
        // 7-byte object and a line end after it, the cuts run from 0 to 6 bytes and stop short of
        // the brace.
        const std::size_t content_end = doc.find_last_of('}') + 1;
        for (std::size_t cut = 0; cut < content_end; ++cut) {
            decoder.buffer().assign(std::string_view(doc).substr(0, cut));
            ASSERT_FALSE(decoder.decode_traffic(totals, error)) << "cut at " << cut << ": " << doc;
        }
    }
    EXPECT_EQ(checked, 150);
}

}  // namespace
}  // namespace veyra::telemetry
