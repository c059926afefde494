#pragma once
// Country-per-range CSV files ("first,last,country", inclusive ranges, one per line) and the
// generation of a country's rule-set file from them.
#include "ip_range.hpp"
#include "srs.hpp"

#include <cstddef>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::geoip {

// A row or file that cannot be read; what() names the source and line.
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Two ASCII letters in any case → upper case; throws std::invalid_argument otherwise.
std::string normalise_country(std::string_view code);

// Every row is checked, whatever its country, so a changed file format cannot pass unnoticed;
// only the ranges of `country` are returned, in file order.
std::vector<IpRange> read_country_ranges(std::istream& in, std::string_view country, const std::string& source_name);

struct GenerateSummary {
    std::size_t ipv4_ranges = 0;
    std::size_t ipv6_ranges = 0;
    std::size_t bytes = 0;
};

// Reads every CSV file, keeps `country`, merges, and replaces `output` through a temporary
// file beside it, so a failure leaves the previous file untouched.
GenerateSummary generate(const std::vector<std::filesystem::path>& csv_files, std::string_view country,
                         const std::filesystem::path& output, const EncodeOptions& options = {});

}  // namespace veyra::geoip
