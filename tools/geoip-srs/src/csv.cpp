/*
 * Turns rows of address ranges into one country's packed rule-set file. generate opens the CSV
 * files in turn, takes the matching ranges of each from read_country_ranges and gathers them in
 * one list, which is then merged, encoded and packed. A bad row stops the run at once. The output
 * path is touched only after all input has been read and encoded.
 */
#include "csv.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace veyra::geoip {
namespace {

[[noreturn]] void row_error(const std::string& source, std::size_t line, const std::string& what) {
    throw CsvError(source + ":" + std::to_string(line) + ": " + what);
}

Address row_address(std::string_view field, const std::string& source, std::size_t line) {
    auto a = parse_address(field);
    if (!a) row_error(source, line, "not an IP address: \"" + std::string(field) + "\"");
    return *a;
}

}  // namespace

std::string normalise_country(std::string_view code) {
    // The casts to unsigned char matter: passing a negative char to isalpha or toupper is
    // undefined behaviour.
    if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
        !std::isalpha(static_cast<unsigned char>(code[1])))
        throw std::invalid_argument("country code must be two letters, got \"" + std::string(code) + "\"");
    std::string out(code);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::vector<IpRange> read_country_ranges(std::istream& in, std::string_view country, const std::string& source) {
    const std::string wanted = normalise_country(country);
    std::vector<IpRange> out;
    std::string text;
    std::size_t line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::string_view row(text);
        // generate opens its files in binary mode, so the carriage return of a CRLF line end is
        // still in the text. Left there, it would become part of the country code and the row
        // would never match.
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        if (row.empty()) continue;
        const auto c1 = row.find(',');
        const auto c2 = c1 == std::string_view::npos ? c1 : row.find(',', c1 + 1);
        if (c2 == std::string_view::npos || row.find(',', c2 + 1) != std::string_view::npos)
            row_error(source, line, "expected three fields \"first,last,country\"");
        const Address first = row_address(row.substr(0, c1), source, line);
        const Address last = row_address(row.substr(c1 + 1, c2 - c1 - 1), source, line);
        const std::string_view code = row.substr(c2 + 1);
        if (first.family != last.family) row_error(source, line, "range mixes IPv4 and IPv6");
        if (first.value > last.value) row_error(source, line, "range ends before it starts");
        if (code.empty()) row_error(source, line, "empty country code");
        // The comparison is case-sensitive against the upper-cased code, so a row ending in "ru"
        // is skipped without an error when "RU" is wanted.
        if (code == wanted) out.push_back({first.family, first.value, last.value});
    }
    // getline stops in the same way at the end of the input and on a read error; without this test
    // a partly read file would pass for a short one.
    if (in.bad()) throw CsvError(source + ": read error");
    return out;
}

GenerateSummary generate(const std::vector<std::filesystem::path>& csv_files, std::string_view country,
                         const std::filesystem::path& output, const EncodeOptions& options) {
    std::vector<IpRange> ranges;
    for (const auto& path : csv_files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CsvError("cannot open " + path.string() + ": " + std::strerror(errno));
        auto part = read_country_ranges(in, country, path.string());
        ranges.insert(ranges.end(), part.begin(), part.end());
    }
    // Merging waits until all files are read, so ranges from different files that overlap or touch
    // are joined too.
    ranges = canonical_ranges(std::move(ranges));
    if (ranges.empty()) throw CsvError("no ranges for country " + normalise_country(country) + " in the input");
    const auto file = pack(encode_payload(ranges), options);

    // The suffix is appended to the whole name, "ru.srs" giving "ru.srs.tmp", which keeps both
    // names in one directory for the rename.
    auto tmp = output;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Closing flushes the buffer, so the stream is tested after it; a full disk may show up
        // only at this point.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }
    std::filesystem::rename(tmp, output);

    GenerateSummary s;
    for (const auto& r : ranges) (r.family == Family::v4 ? s.ipv4_ranges : s.ipv6_ranges)++;
    s.bytes = file.size();
    return s;
}

}  // namespace veyra::geoip
