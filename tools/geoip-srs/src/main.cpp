// geoip-srs: builds a country's IP rule-set file from CSV range lists, and reads such files back.
#include "csv.hpp"
#include "ip_range.hpp"
#include "srs.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace g = veyra::geoip;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  geoip-srs generate --country CC --output FILE [--level 0-9] CSV...\n"
    "      keep the rows of country CC from the CSV files (first,last,country), merge, write FILE\n"
    "  geoip-srs decode [--ranges] FILE\n"
    "      print the file's ranges as prefixes (or first-last with --ranges)\n"
    "  geoip-srs contains FILE ADDRESS...\n"
    "      print \"in\" or \"out\" for each address\n";

// Returns the exit status for wrong usage, so that callers can write "return usage(...)". Status 1
// is kept for exceptions caught in main.
int usage(const std::string& why) {
    std::cerr << "geoip-srs: " << why << "\n" << kUsage;
    return 2;
}

// Loads the whole file into memory before decoding. A DecodeError carries no file name, so it is
// rethrown with the path in front, as a plain runtime_error that main prints.
g::RuleSet read_rule_set(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    try {
        return g::decode(bytes);
    } catch (const g::DecodeError& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

int run_generate(const std::vector<std::string>& args) {
    std::string country, output;
    g::EncodeOptions options;
    std::vector<std::filesystem::path> inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last matches none of the three branches below and
        // falls through to the "--" branch, which is why that message says "incomplete". When a
        // value is present it is taken as it stands, even if it starts with "--".
        const bool has_value = i + 1 < args.size();
        if (a == "--country" && has_value) {
            country = args[++i];
        } else if (a == "--output" && has_value) {
            output = args[++i];
        } else if (a == "--level" && has_value) {
            const std::string& v = args[++i];
            // Accepting exactly one digit keeps the level within what pack allows and needs no
            // number parsing; "10" and "-1" are refused here.
            if (v.size() != 1 || v[0] < '0' || v[0] > '9') return usage("--level takes 0 to 9");
            options.level = v[0] - '0';
        } else if (a.starts_with("--")) {
            return usage("unknown or incomplete option " + a);
        } else {
            inputs.emplace_back(a);
        }
    }
    if (country.empty() || output.empty() || inputs.empty()) return usage("generate needs --country, --output and CSV files");
    // The form of the country code is not checked in this function; a bad code makes generate
    // throw, so the exit status is 1 and not 2.
    const auto s = g::generate(inputs, country, output, options);
    std::cout << "wrote " << output << ": " << s.ipv4_ranges << " IPv4 ranges, " << s.ipv6_ranges
              << " IPv6 ranges, " << s.bytes << " bytes\n";
    return 0;
}

int run_decode(const std::vector<std::string>& args) {
    bool as_ranges = false;
    std::string path;
    for (const auto& a : args) {
        if (a == "--ranges") as_ranges = true;
        else if (a.starts_with("--") || !path.empty()) return usage("unexpected argument " + a);
        else path = a;
    }
    if (path.empty()) return usage("decode needs a FILE");
    const auto set = read_rule_set(path);
    std::size_t v4 = 0;
    for (const auto& r : set.ranges) {
        if (r.family == g::Family::v4) ++v4;
        if (as_ranges) {
            std::cout << g::format_range(r) << '\n';
        } else {
            for (const auto& p : g::to_prefixes(r)) std::cout << g::format_prefix(p) << '\n';
        }
    }
    // The summary goes to stderr, so redirected stdout holds only addresses. It counts ranges even
    // when prefixes are printed, and one range may have produced several prefix lines.
    std::cerr << path << ": version " << int(set.version) << ", " << v4 << " IPv4 ranges, "
              << set.ranges.size() - v4 << " IPv6 ranges\n";
    return 0;
}

int run_contains(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage("contains needs a FILE and at least one ADDRESS");
    const auto set = read_rule_set(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto a = g::parse_address(args[i]);
        // Addresses are parsed one by one, so a bad one ends the run with status 2 after the
        // answers for those before it were printed. The answers themselves do not affect the
        // status, which is 0 for "in" and "out" alike.
        if (!a) return usage("not an IP address: " + args[i]);
        std::cout << args[i] << ' ' << (g::contains(set.ranges, *a) ? "in" : "out") << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no command");
    const std::string cmd = argv[1];
    // Needs the argc test above: with a command alone, argv + 2 equals argv + argc and the list is
    // empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (cmd == "generate") return run_generate(args);
        if (cmd == "decode") return run_decode(args);
        if (cmd == "contains") return run_contains(args);
        return usage("unknown command " + cmd);
    } catch (const std::exception& e) {
        std::cerr << "geoip-srs: " << e.what() << '\n';
        return 1;
    }
}
