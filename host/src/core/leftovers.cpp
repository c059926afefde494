#include "core/leftovers.hpp"

#include "core/core_child.hpp"
#include "core/core_files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace veyra {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The clean-up lists and removes a handful of rules; a run that takes longer is stuck.
constexpr auto kTidyLimit = 5s;
}  // namespace

bool remove_core_leftovers() {
    auto dir = platform::app_data_dir();
    auto program = CoreChild::locate();
    if (!std::holds_alternative<fs::path>(dir) || !std::holds_alternative<fs::path>(program)) return false;
    auto config = std::get<fs::path>(dir) / std::string(kCoreConfigFileName);
    std::error_code ec;
    if (!fs::is_regular_file(config, ec)) return false;

    platform::SpawnRequest req;
    req.program = std::get<fs::path>(program);
    req.args = {"tidy", "-c", platform::path_text(config)};
    auto spawned = CoreChild::spawn(req);
    if (!std::holds_alternative<std::shared_ptr<CoreChild>>(spawned)) return false;
    auto& tidy = *std::get<std::shared_ptr<CoreChild>>(spawned);
    const bool ended = tidy.wait_ended(kTidyLimit);
    if (!ended) {
        tidy.terminate();
        tidy.wait_ended(1s);
    }
    platform::reap_child(tidy.pid());
    return ended;
}

void remove_leftovers_of_previous_host() {
    auto pid = read_core_pid();
    if (!pid || platform::is_pid_alive(*pid)) return;
    // Once cleaned up after, that core has nothing more to be found by.
    if (remove_core_leftovers()) remove_core_pid();
}

}  // namespace veyra
