#pragma once
// The spawned core process. Holds a process handle, so calls through it can never reach
// another process that later gets the same id.
#include "core/start_report.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace veyra {

class CoreChild {
public:
    static std::variant<std::shared_ptr<CoreChild>, std::string> spawn(const platform::SpawnRequest& req);
    // The core program beside the host, or why it cannot be run.
    static std::variant<std::filesystem::path, std::string> locate();

    ~CoreChild();
    CoreChild(const CoreChild&) = delete;
    CoreChild& operator=(const CoreChild&) = delete;

    std::uint32_t pid() const { return pid_; }

    // Forced end through the handle. True when it went out or the process had already ended;
    // false when the system refused.
    bool terminate();
    // Asks the core to stop by itself and gives it `grace` to do so. Answers whether it ended.
    bool stop(std::chrono::milliseconds grace);
    // Not ended yet (a zombie counts as ended).
    bool alive() const;
    // Waits (bounded) until the process has ended. Answers whether it did.
    bool wait_ended(std::chrono::milliseconds limit) const;
    // Once it has ended: its exit code, collected (nullopt while it runs).
    std::optional<int> collect_exit_code();

    // Hands the output pipes and a copy of the process handle to the output watcher;
    // kNoHandle for any the child no longer has.
    platform::NativeHandle take_stdout();
    platform::NativeHandle take_stderr();
    platform::NativeHandle dup_process() const;

    // What the core has said about its start; told by the output watcher.
    const std::shared_ptr<StartReport>& start_report() const { return start_report_; }

private:
    explicit CoreChild(const platform::SpawnedProcess& sp);

    std::uint32_t pid_;
    platform::NativeHandle process_;
    platform::NativeHandle stdout_;
    platform::NativeHandle stderr_;
    std::shared_ptr<StartReport> start_report_ = std::make_shared<StartReport>();
};

}  // namespace veyra
