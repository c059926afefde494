// Cost of reading, writing and querying the shipped Russian rule set.
#include "srs.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>

namespace g = veyra::geoip;

namespace {

// Reads the file once, on the first call, and keeps it for the life of the process, so no timed
// loop includes disk access. A file that cannot be opened gives an empty vector, which decode
// refuses with a DecodeError.
const std::vector<std::uint8_t>& shipped_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(VEYRA_GEOIP_COMMITTED, std::ios::binary);
        return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}};
    }();
    return bytes;
}

void BM_DecodeShipped(benchmark::State& state) {
    const auto& bytes = shipped_bytes();
    for (auto _ : state) benchmark::DoNotOptimize(g::decode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeShipped);

void BM_EncodeShipped(benchmark::State& state) {
    // Decoding happens before the timed loop. Each iteration still pays for copying the ranges and
    // canonicalising them again, because encode takes its list by value.
    const auto ranges = g::decode(shipped_bytes()).ranges;
    const g::EncodeOptions options{.level = static_cast<int>(state.range(0))};
    std::size_t size = 0;
    for (auto _ : state) {
        auto file = g::encode(ranges, options);
        size = file.size();
        benchmark::DoNotOptimize(file);
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeShipped)->Arg(0)->Arg(6)->Arg(9);

void BM_ContainsShipped(benchmark::State& state) {
    const auto ranges = g::decode(shipped_bytes()).ranges;
    // The fixed seed gives the same probes on each run. Even indexes hold IPv6 addresses under
    // 2a02::/64, odd ones IPv4. Their number is a power of two, so masking with 4095 wraps the
    // index.
    std::mt19937_64 rng(1);
    std::vector<g::Address> probes;
    for (int i = 0; i < 4096; ++i)
        probes.push_back(i % 2 ? g::Address{g::Family::v4, rng() & 0xffffffffu}
                               : g::Address{g::Family::v6, (g::u128{0x2a02} << 112) | rng()});
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(g::contains(ranges, probes[i++ & 4095]));
}
BENCHMARK(BM_ContainsShipped);

}  // namespace

BENCHMARK_MAIN();
