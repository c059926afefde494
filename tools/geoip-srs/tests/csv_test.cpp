/*
 * Checks how country ranges are read from CSV text, and the whole run from CSV files to a written
 * rule-set file. The first group passes strings through read() and compares the ranges kept, or
 * the text of the error raised. The second group runs g::generate on real files: it decodes the
 * output and compares ranges and summary, or confirms that a failed run leaves an older output as
 * it was. Those tests share a fixture that gives the running test its own directory, created
 * before the body and deleted after it.
 */
#include "csv.hpp"
#include "srs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace g = veyra::geoip;
namespace fs = std::filesystem;
using g::test::ranges;

namespace {

// The name "test.csv" passed here is the prefix the error cases below expect, as in "test.csv:2:",
// so the two must change together.
std::vector<g::IpRange> read(const std::string& text, const char* country = "RU") {
    std::istringstream in(text);
    return g::read_country_ranges(in, country, "test.csv");
}

TEST(ReadCountryRanges, KeepsTheCountrysRowsInFileOrder) {
    struct Case {
        const char* name;
        std::string text;
        const char* country;
        std::vector<g::IpRange> expected;
    };
    // In the first case a US row sits between two RU rows, which shows that skipping a row does
    // not end the reading. In the CRLF case a carriage return left on the country code would make
    // it differ from RU and lose the row.
    const Case cases[] = {
        {"other countries dropped",
         "77.88.0.0,77.88.4.255,RU\n77.88.5.0,77.88.5.255,US\n77.88.6.0,77.88.25.31,RU\n", "RU",
         ranges({{"77.88.0.0", "77.88.4.255"}, {"77.88.6.0", "77.88.25.31"}})},
        {"country given in lower case", "77.88.0.0,77.88.4.255,RU\n", "ru", ranges({{"77.88.0.0", "77.88.4.255"}})},
        {"CRLF line ends and blank lines", "\r\n77.88.0.0,77.88.4.255,RU\r\n\r\n2a02:6b8::,2a02:6b8::ff,RU\r\n", "RU",
         ranges({{"77.88.0.0", "77.88.4.255"}, {"2a02:6b8::", "2a02:6b8::ff"}})},
        {"last line without newline", "77.88.0.0,77.88.4.255,RU", "RU", ranges({{"77.88.0.0", "77.88.4.255"}})},
        {"no row of the country", "8.8.8.0,8.8.8.255,US\n", "RU", {}},
        {"empty input", "", "RU", {}},
        // Lower-case codes in the data are not the country; the data's own convention is upper case.
        {"code in the data compared exactly", "77.88.0.0,77.88.4.255,ru\n", "RU", {}},
    };
    for (const auto& c : cases) {
        const auto got = read(c.text, c.country);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << g::test::describe(got);
    }
}

TEST(ReadCountryRanges, RefusesMalformedRowsNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // The numeric row is the same range written as integers: 77 * 2^24 + 88 * 2^16 = 1297612800.
    // The header line has three fields, so it passes the field count and is refused at its first
    // address.
    const Case cases[] = {
        {"two fields", "77.88.0.0,77.88.4.255\n", "test.csv:1: expected three fields"},
        {"four fields", "77.88.0.0,77.88.4.255,RU,x\n", "test.csv:1: expected three fields"},
        {"numeric form instead of addresses", "1297612800,1297614079,RU\n", "test.csv:1: not an IP address: \"1297612800\""},
        {"short address on line 2", "77.88.0.0,77.88.4.255,RU\n77.88.5,77.88.5.255,RU\n", "test.csv:2: not an IP address"},
        {"mixed families", "77.88.0.0,2a02:6b8::,RU\n", "test.csv:1: range mixes IPv4 and IPv6"},
        {"reversed range", "77.88.4.255,77.88.0.0,RU\n", "test.csv:1: range ends before it starts"},
        {"empty country", "77.88.0.0,77.88.4.255,\n", "test.csv:1: empty country code"},
        // A broken row of another country still means the file is not what we think it is.
        {"broken row of another country", "77.88.0.0,77.88.4.255,RU\n8.8.8.0,8.8.8.x,US\n", "test.csv:2:"},
        {"header line", "ip_range_start,ip_range_end,country_code\n", "test.csv:1: not an IP address"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE does not stop the test, so the remaining cases still run. An exception of
        // another type is not caught here and fails the test.
        try {
            const auto got = read(c.text);
            ADD_FAILURE() << c.name << ": accepted, " << got.size() << " ranges";
        } catch (const g::CsvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": message was \"" << e.what() << '"';
        }
    }
}

TEST(ReadCountryRanges, RefusesACountryThatIsNotTwoLetters) {
    // The text is empty, so the exception has to come from the country argument and not from a
    // row. "R " has the right length but holds a space.
    for (const char* country : {"", "R", "RUS", "1U", "R "}) EXPECT_THROW(read("", country), std::invalid_argument) << country;
}

class Generate : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests that run at the same time in separate processes
        // out of each other's directory.
        dir_ = fs::temp_directory_path() / ("veyra-geoip-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left; a path that does
        // not exist is no error here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const char* name, const std::string& text) {
        const auto p = dir_ / name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Binary mode keeps line ends as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string slurp(const fs::path& p) {
        // A file that cannot be opened reads as an empty string, which then fails the caller's
        // comparison.
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
    const fs::path fixtures_ = VEYRA_GEOIP_FIXTURES;
};

TEST_F(Generate, WritesTheMergedRangesOfBothFiles) {
    const auto out = dir_ / "geoip-ru.srs";
    const auto summary = g::generate({fixtures_ / "sample-ipv4.csv", fixtures_ / "sample-ipv6.csv"}, "RU", out);

    const std::string bytes = slurp(out);
    const auto set = g::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Five IPv4 and three IPv6 ranges, so the summary must count ranges after merging, not CSV
    // rows.
    const auto expected = ranges({
        {"5.255.252.0", "5.255.255.255"},  // two touching rows
        {"77.88.0.0", "77.88.4.255"},
        {"77.88.6.0", "77.88.25.31"},
        {"77.88.25.64", "77.88.40.255"},
        {"77.88.41.8", "77.88.41.13"},  // joined by the IPv4-mapped row of the IPv6 file
        {"2a02:6b0::", "2a02:6b0:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2a02:6b8::", "2a02:6b8:0:3:ffff:ffff:ffff:ffff"},
        {"2a02:6b8:0:6::", "2a02:6b8:0:6ff:ffff:ffff:ffff:ffff"},
    });
    EXPECT_EQ(set.version, g::kDefaultVersion);
    EXPECT_EQ(set.ranges, expected) << g::test::describe(set.ranges);
    EXPECT_EQ(summary.ipv4_ranges, 5u);
    EXPECT_EQ(summary.ipv6_ranges, 3u);
    EXPECT_EQ(summary.bytes, bytes.size());
    EXPECT_FALSE(fs::exists(dir_ / "geoip-ru.srs.tmp"));
}

TEST_F(Generate, LeavesThePreviousFileUntouchedOnBadInput) {
    const auto out = write("geoip-ru.srs", "previous");
    const auto good = fixtures_ / "sample-ipv4.csv";
    struct Case {
        const char* name;
        std::vector<fs::path> inputs;
        const char* country;
        const char* message;
    };
    // broken.csv is written while this table is built, before the loop starts. The good file comes
    // first in each list, so the run fails after at least one usable input.
    const Case cases[] = {
        {"missing input file", {good, dir_ / "absent.csv"}, "RU", "cannot open"},
        {"broken row", {good, write("broken.csv", "77.88.0.0,RU\n")}, "RU", "broken.csv:1: expected three fields"},
        {"no row of the country", {good}, "FI", "no ranges for country FI"},
    };
    for (const auto& c : cases) {
        try {
            g::generate(c.inputs, c.country, out);
            ADD_FAILURE() << c.name << ": succeeded";
        } catch (const g::CsvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        // Placed after the try block so that it also runs when generate unexpectedly succeeds.
        EXPECT_EQ(slurp(out), "previous") << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "geoip-ru.srs.tmp")) << c.name;
    }
}

}  // namespace
