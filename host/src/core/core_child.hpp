#pragma once
// The spawned core process. Holds a process descriptor, so signals through it can never
// reach another process that later gets the same id.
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

    // SIGKILL through the descriptor. True when the signal went out or the process had
    // already ended; false when the kernel refused.
    bool terminate();
    // Asks the core to stop by itself and gives it `grace` to do so. Answers whether it ended.
    bool stop(std::chrono::milliseconds grace);
    // Not ended yet (a zombie counts as ended).
    bool alive() const;
    // Waits (bounded) until the process has ended. Answers whether it did.
    bool wait_ended(std::chrono::milliseconds limit) const;

    // Hands the output pipes and a copy of the process descriptor to the output watcher;
    // -1 for any the child no longer has.
    int take_stdout();
    int take_stderr();
    int dup_pidfd() const;

    // What the core has said about its start; told by the output watcher.
    const std::shared_ptr<StartReport>& start_report() const { return start_report_; }

private:
    explicit CoreChild(const platform::SpawnedProcess& sp);

    std::uint32_t pid_;
    int pidfd_;
    int stdout_fd_;
    int stderr_fd_;
    std::shared_ptr<StartReport> start_report_ = std::make_shared<StartReport>();
};

}  // namespace veyra
