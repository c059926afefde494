// Frames from the page, parsed as the bridge parses them and handed to the same dispatch
// table (the fifteen commands and the shell facilities, called as the page): every frame
// gets exactly one answer, a refusal is never a success and never wordless, and only web,
// mail and phone addresses reach the system's opener. Command tasks are decoded but never
// run (running them would start cores and probes); store facilities run against a store
// directory of the fuzzer's own.
#include "commands/command_table.hpp"
#include "shell/facilities.hpp"
#include "shell/kv_store.hpp"
#include "shell/links.hpp"

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using namespace veyra;

namespace {

// The bridge refuses larger frames before parsing them.
constexpr std::size_t kMaxFrameBytes = 8u << 20;

struct World {
    fs::path dir = fs::temp_directory_path() / ("veyra-bridge-fuzz-" + std::to_string(::getpid()));
    shell::StoreRegistry stores{[this]() -> std::variant<fs::path, std::string> { return dir; }};
    ~World() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void check(const Reply& r) {
    if (!r.ok && r.error_text().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxFrameBytes) return 0;
    auto& w = world();
    auto parsed = parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto* err = std::get_if<RequestError>(&parsed)) {
        if (err->kind == RequestError::Kind::not_json && err->detail.empty()) __builtin_trap();
        return 0;
    }
    const auto& request = std::get<Request>(parsed);

    // A table of its own per frame: command tasks queued on `workers` are dropped unrun with it.
    boost::asio::io_context workers;
    boost::asio::io_context blocking;
    DispatchTable table(workers.get_executor(), blocking.get_executor());
    register_commands(table, HostContext{std::make_shared<SingboxState>(), workers.get_executor(),
                                         blocking.get_executor(), blocking.get_executor()});
    shell::register_facilities(table, w.stores,
                               shell::FacilityHooks{
                                   [](std::string_view uri) {
                                       if (!shell::is_external_link(uri)) {
                                           std::fprintf(stderr, "opener reached with %.*s\n",
                                                        static_cast<int>(uri.size()), uri.data());
                                           __builtin_trap();
                                       }
                                   },
                                   [](int) {},
                                   [] {},
                               });

    const auto where = table.runs(request.cmd, Caller::page);
    int answers = 0;
    auto now = table.call(request.cmd, request.args, Caller::page, [&answers](Reply r) {
        ++answers;
        check(r);
    });
    if (now) {
        ++answers;
        check(*now);
    }
    if (!where) {
        // Unknown to the page: refused at once.
        if (!now || now->ok) __builtin_trap();
        return 0;
    }
    if (*where == Runs::workers) {
        // Refused at once, or decoded into a task that is never run here.
        if (now && now->ok) __builtin_trap();
        return 0;
    }
    blocking.run();
    if (answers != 1) __builtin_trap();
    return 0;
}
