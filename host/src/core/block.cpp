#include "core/block.hpp"

#include "core/core_child.hpp"
#include "core/core_files.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace veyra {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBlockUpFileName = "block.up";
constexpr std::string_view kLockdownFileName = "block.lockdown";
// Loading the Russian rule set's ranges takes a fraction of a second; a run that takes longer
// is stuck.
constexpr auto kBlockLimit = 10s;

// One change at a time: two runs of the core program would race on the table.
std::mutex& block_mutex() {
    static std::mutex m;
    return m;
}

std::optional<fs::path> data_file(std::string_view name) {
    auto dir = platform::app_data_dir();
    if (!std::holds_alternative<fs::path>(dir)) return std::nullopt;
    return std::get<fs::path>(dir) / std::string(name);
}

bool file_there(std::string_view name) {
    auto path = data_file(name);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

void set_file(std::string_view name, bool there) {
    auto path = data_file(name);
    if (!path) return;
    std::error_code ec;
    if (!there) {
        fs::remove(*path, ec);
        return;
    }
    if (auto dir = platform::app_data_dir(); std::holds_alternative<fs::path>(dir)) {
        platform::create_private_dir(std::get<fs::path>(dir));
    }
    platform::write_private_file(*path, "", platform::Durability::process_end);
}

std::optional<std::string> run_core_block(std::vector<std::string> args) {
    auto program = CoreChild::locate();
    if (auto* err = std::get_if<std::string>(&program)) return "failed to locate sing-box sidecar: " + *err;
    platform::SpawnRequest req;
    req.program = std::get<fs::path>(program);
    req.args = std::move(args);
    auto spawned = CoreChild::spawn(req);
    if (auto* err = std::get_if<std::string>(&spawned)) return "failed to spawn sing-box: " + *err;
    auto& child = *std::get<std::shared_ptr<CoreChild>>(spawned);
    const bool ended = child.wait_ended(kBlockLimit);
    if (!ended) {
        child.terminate();
        child.wait_ended(1s);
    }
    const auto code = child.collect_exit_code();
    if (!ended) return std::string("sing-box block did not end in time");
    // A refusal (no right to change the network, a table the kernel would not take) must not
    // read as a block that is up.
    if (code && *code != 0) return "sing-box block ended with status " + std::to_string(*code);
    return std::nullopt;
}

std::optional<std::string> put_up_locked() {
    std::vector<std::string> args{"block", "up"};
    auto config = data_file(kCoreConfigFileName);
    std::error_code ec;
    if (config && fs::is_regular_file(*config, ec)) {
        auto text = platform::utf8_text(*config);
        if (text) args.insert(args.end(), {"-c", *text});
    }
    // Noted before it is up: a host killed meanwhile leaves a file too many, never a block
    // nobody knows of.
    set_file(kBlockUpFileName, true);
    return run_core_block(std::move(args));
}

std::optional<std::string> take_down_locked() {
    auto err = run_core_block({"block", "down"});
    if (!err) set_file(kBlockUpFileName, false);
    return err;
}

}  // namespace

std::optional<std::string> apply_block(BlockWish wish) {
    std::lock_guard lock(block_mutex());
    set_file(kLockdownFileName, wish.lockdown);
    if (wish.hold || wish.lockdown) return put_up_locked();
    return take_down_locked();
}

void refresh_block() {
    std::lock_guard lock(block_mutex());
    if (file_there(kBlockUpFileName)) put_up_locked();
}

bool block_is_up() { return file_there(kBlockUpFileName); }

void lift_block_unless_lockdown() {
    std::lock_guard lock(block_mutex());
    if (file_there(kBlockUpFileName) && !file_there(kLockdownFileName)) take_down_locked();
}

}  // namespace veyra
