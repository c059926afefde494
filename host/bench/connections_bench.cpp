// The /connections decoder against a full Boost.JSON DOM parse and a plain copy of the same
// bytes (and, for reference, simdjson On-Demand reading the same two members), plus heap allocations per poll once the buffers have grown: the decoder alone, and
// a whole poll through the controller client against a loopback server in a child process.
#include "telemetry/controller_client.hpp"
#include "telemetry/counters_decoder.hpp"
#include "telemetry/json_scan.hpp"

#include "simdjson_counters.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

// ---- heap allocation counting --------------------------------------------------------

static std::atomic<std::uint64_t> g_allocations{0};

// Replaces the global allocator for the whole program, so library code and every thread are
// counted too. Relaxed order is enough for a plain tally. A zero size asks for one byte, because
// malloc(0) may return null and would look like a failure here.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting; counting here as well would record
// each array twice.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 give (100 + 63) & ~63 = 128.
    if (void* p = std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) &
                                                                      ~(static_cast<std::size_t>(a) - 1)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// Memory from malloc and from aligned_alloc both goes back through free, so all the delete forms
// can be the same.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using veyra::telemetry::CountersDecoder;
using veyra::telemetry::TrafficTotals;

// A document shaped like the core's: the connections list first, then the counters.
std::string connections_document(int n) {
    std::string s = R"({"connections":[)";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        // The remainders vary the values from record to record while keeping them repeatable
        // between runs. Adding 100000000000 keeps the last id group at twelve digits: i = 7 gives
        // 100000000007. The raw string leaves the doubled backslashes in the path as they are, so
        // the document holds real JSON escapes.
        s += R"({"chains":["vpn-out","proxy-)" + std::to_string(i % 5) + R"("],"download":)" +
             std::to_string(i * 7919) + R"(,"id":"6f1d6f3e-2a5b-4c7d-9e8f-)" + std::to_string(100000000000 + i) +
             R"(","metadata":{"destinationIP":"203.0.113.)" + std::to_string(i % 250) +
             R"(","destinationPort":"443","dnsMode":"normal","host":"cdn)" + std::to_string(i % 97) +
             R"(.example.org","network":"tcp","processPath":"C:\\Program Files\\App\\app.exe","sourceIP":"172.19.0.1","sourcePort":")" +
             std::to_string(40000 + i % 20000) + R"(","type":"tun/tun-in"},"rule":"rule_set=geoip-ru => direct","rulePayload":"","start":"2026-03-05T10:11:12.123456789+03:00","upload":)" +
             std::to_string(i * 104729) + "}";
    }
    s += R"(],"downloadTotal":987654321012,"memory":73400320,"uploadTotal":123456789012})";
    return s;
}

// Builds each size once and hands out a reference. Adding to a std::map does not move its other
// elements, so references from earlier calls stay valid. There is no lock: call it from one thread
// at a time.
const std::string& document(int n) {
    static std::map<int, std::string> docs;
    auto it = docs.find(n);
    if (it == docs.end()) it = docs.emplace(n, connections_document(n)).first;
    return it->second;
}

void BM_ProductionDecoder(benchmark::State& state) {
    const auto& doc = document(static_cast<int>(state.range(0)));
    CountersDecoder d;
    // The document is copied in once, outside the timed loop, so the figure covers decoding alone.
    d.buffer().assign(doc);
    TrafficTotals t;
    std::string error;
    for (auto _ : state) {
        if (!d.decode_traffic(t, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// The skipper alone over the connections list of the 10,000-connection document, per kernel.
void BM_SkipKernel(benchmark::State& state) {
    // The benchmark's argument is the numeric value of the Kernel enumerator, which ties the range
    // given at registration to that enum.
    const auto kernel = static_cast<veyra::telemetry::json_scan::Kernel>(state.range(0));
    state.SetLabel(std::string(veyra::telemetry::json_scan::kernel_name(kernel)));
    if (!veyra::telemetry::json_scan::kernel_available(kernel)) {
        // A kernel this processor lacks is reported as skipped and never run, as its instructions
        // would fault.
        state.SkipWithError("kernel not supported here");
        return;
    }
    const auto& doc = document(10000);
    veyra::PaddedBuffer body;
    body.assign(doc);
    // Scanning starts just inside the list: the first '[' is at index 15, after {"connections": so
    // the start is 16.
    const std::size_t list = doc.find('[') + 1;
    for (auto _ : state) {
        auto end = veyra::telemetry::json_scan::skip_container(body.data(), body.size(), list, kernel);
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_SimdjsonOnDemand(benchmark::State& state) {
    const auto& doc = document(static_cast<int>(state.range(0)));
    veyra::PaddedBuffer body;
    body.assign(doc);
    veyra::reference::SimdjsonCounters decoder;
    // The order of the keys fixes the order of the results: values[0] is the upload total and
    // values[1] the download total.
    static constexpr std::string_view kKeys[] = {"uploadTotal", "downloadTotal"};
    std::uint64_t values[2];
    std::string error;
    for (auto _ : state) {
        if (!decoder.decode(body, kKeys, values, 2, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_BoostJsonDom(benchmark::State& state) {
    const auto& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The tree is built and destroyed within each iteration, so its allocation and release are
        // part of the measured time. Reading one member afterwards keeps the parse result in use.
        auto v = boost::json::parse(doc);
        benchmark::DoNotOptimize(v.as_object().at("uploadTotal").as_int64());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const auto& doc = document(static_cast<int>(state.range(0)));
    std::vector<char> out(doc.size());
    for (auto _ : state) {
        std::memcpy(out.data(), doc.data(), doc.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume that the copied bytes are read, so it can't drop the memcpy as
        // having no effect.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_ProductionDecoder)->Arg(100)->Arg(1000)->Arg(10000);
// Runs arguments 0, 1, 2 and 3, one row for each kernel value.
BENCHMARK(BM_SkipKernel)->DenseRange(0, 3);
BENCHMARK(BM_SimdjsonOnDemand)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BoostJsonDom)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Memcpy)->Arg(100)->Arg(1000)->Arg(10000);

// Keeps every run's processor time per iteration (less disturbed than wall time on a busy
// machine), to print the ratios after the table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Times are filed under the full name with its argument, such as "BM_Memcpy/100", which main
    // rebuilds to look them up. Runs that ended in an error leave no entry. The base class still
    // has to be called, as it prints the table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Allocations per decode of a document the buffer has already grown for.
double decoder_allocations_per_poll(int n) {
    const auto& doc = document(n);
    CountersDecoder d;
    TrafficTotals t;
    std::string error;
    // Three rounds before counting let the buffer and any other reused storage reach their full
    // size, so that one-time growth stays out of the average.
    for (int i = 0; i < 3; ++i) {
        d.buffer().assign(doc);
        d.decode_traffic(t, error);
    }
    constexpr int kPolls = 200;
    const auto before = g_allocations.load();
    for (int i = 0; i < kPolls; ++i) {
        d.buffer().assign(doc);  // as the response body lands in the reused buffer
        d.decode_traffic(t, error);
    }
    // An average over 200 polls: one allocation in each would give 1.00, and a single one overall
    // 0.005.
    return static_cast<double>(g_allocations.load() - before) / kPolls;
}

// A child process answering every request on a kept-alive connection with `body`.
pid_t serve_in_child(const std::string& body, std::uint16_t& port) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, read back on the next line. The socket is already
    // listening before the fork, so a client may connect at once: the connection waits in the
    // queue until the child accepts it.
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::address_v4::loopback(), 0});
    port = listener.local_endpoint().port();
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // The parent's copy of the listener closes as this function returns.
    const pid_t pid = ::fork();
    // The parent leaves here with the child's pid and has to kill and reap it. The child stays in
    // the loop below and never returns into the benchmark; _exit ends it without running the exit
    // handlers copied from the parent.
    if (pid != 0) return pid;
    for (;;) {
        boost::system::error_code ec;
        auto c = listener.accept(ec);
        if (ec) ::_exit(0);
        std::string in;
        char buf[4096];
        for (;;) {
            const auto n = c.read_some(boost::asio::buffer(buf), ec);
            // A closed or broken connection only ends this inner loop, and the child goes back to
            // accept the next one.
            if (ec) break;
            in.append(buf, n);
            std::size_t end;
            // A blank line ends a request, which holds for requests without a body. One read may
            // bring part of a request or several: one and a half get one response now, and the
            // half stays in the string until the rest arrives.
            while ((end = in.find("\r\n\r\n")) != std::string::npos) {
                in.erase(0, end + 4);
                boost::asio::write(c, boost::asio::buffer(response), ec);
            }
        }
    }
}

// The -1 stays in place when a poll fails before the average is worked out, so main can't mistake
// a failed run for zero allocations.
struct PollFigures {
    double allocations_per_poll = -1;
    double microseconds_per_poll = 0;
    std::size_t connections = 0;
};

// Whole polls (request, response head, body into the reused buffer, decode) through the
// production client on one kept-alive connection.
PollFigures client_allocations_per_poll(int n) {
    namespace asio = boost::asio;
    std::uint16_t port = 0;
    // Forked before the pool below starts its thread. As the server is a process of its own, its
    // allocations don't reach this process's counter.
    const pid_t child = serve_in_child(document(n), port);
    asio::thread_pool pool(1);
    auto client = veyra::telemetry::ControllerClient::create(pool.get_executor(), "secret", port);
    PollFigures f;
    auto run = [&]() -> asio::awaitable<void> {
        CountersDecoder d;
        TrafficTotals t;
        std::string error;
        auto poll = [&]() -> asio::awaitable<bool> {
            // The body is received straight into the decoder's own buffer, which is reused from
            // poll to poll, and is decoded in place.
            auto out = co_await client->get("/connections", d.buffer());
            co_return out.stage == veyra::telemetry::HttpOutcome::Stage::complete && d.decode_traffic(t, error);
        };
        // Twenty uncounted polls open the connection and grow the buffers. A failure here or in
        // the counted loop ends the run and leaves the -1.
        for (int i = 0; i < 20; ++i)
            if (!co_await poll()) co_return;
        constexpr int kPolls = 200;
        const auto before = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPolls; ++i)
            if (!co_await poll()) co_return;
        // The clock stops before the averages are worked out, so that arithmetic isn't timed.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        f.allocations_per_poll = static_cast<double>(g_allocations.load() - before) / kPolls;
        f.microseconds_per_poll =
            std::chrono::duration<double, std::micro>(elapsed).count() / kPolls;
    };
    // Blocks until the coroutine ends. It must, because run and poll hold references to this
    // function's locals; get() also rethrows an exception from the coroutine.
    asio::co_spawn(pool, run(), asio::use_future).get();
    // With the pool's thread finished, the client's connection count can be read without racing
    // it.
    pool.join();
    f.connections = client->connections_opened();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return f;
}

}  // namespace

// The benchmarks run first, since the ratios are worked out from the times the reporter collected;
// the allocation figures come from separate runs after that.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("JSON skipper kernel: %s\n",
                std::string(veyra::telemetry::json_scan::kernel_name(veyra::telemetry::json_scan::best_kernel())).c_str());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios (same run):\n");
    bool targets_met = true;
    for (int n : {100, 1000, 10000}) {
        const auto arg = "/" + std::to_string(n);
        const double prod = reporter.times["BM_ProductionDecoder" + arg];
        const double dom = reporter.times["BM_BoostJsonDom" + arg];
        const double copy = reporter.times["BM_Memcpy" + arg];
        const double ondemand = reporter.times["BM_SimdjsonOnDemand" + arg];
        // Looking up a name with no recorded run gives 0, for instance when a filter left it out.
        // Such a row is passed over, which also avoids dividing by zero.
        if (prod <= 0 || dom <= 0 || copy <= 0) continue;
        std::printf("  %5d connections (%7zu bytes): decoder %.1fx faster than Boost.JSON DOM, %.1fx the time of memcpy",
                    n, document(n).size(), dom / prod, prod / copy);
        if (ondemand > 0) std::printf(", %.1fx faster than simdjson On-Demand", ondemand / prod);
        std::printf("\n");
        // The largest document alone decides the speed target. With 3000 for the DOM, 150 for the
        // decoder and 15 for memcpy, the ratios are 20 and 10, and both limits are met.
        if (n == 10000) targets_met = dom / prod >= 15.0 && prod / copy <= 15.0;
    }
    std::printf("\nHeap allocations per poll after warm-up:\n");
    for (int n : {100, 10000}) {
        std::printf("  decoder alone, %5d connections: %.2f\n", n, decoder_allocations_per_poll(n));
        const auto f = client_allocations_per_poll(n);
        std::printf("  whole poll through the controller client, %5d connections: %.2f (%.0f us per poll, %zu connection(s) opened)\n",
                    n, f.allocations_per_poll, f.microseconds_per_poll, f.connections);
        // An exact comparison works here, since no allocations divided by 200 is exactly 0.0. The
        // -1 of a failed run differs from it as well and so misses the target.
        if (f.allocations_per_poll != 0.0) targets_met = false;
    }
    std::printf("\nTargets (10,000 connections: >=15x Boost.JSON, <=15x memcpy; zero allocations per poll): %s\n",
                targets_met ? "met" : "NOT met");
    // The verdict is only printed; the exit status is 0 either way.
    return 0;
}
