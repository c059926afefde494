#pragma once
// The core's life as one state machine: which core the host runs (the run slot), the
// generation that ties background tasks to the start that created them, when it started,
// the message of the last failed start and what the delay tests have told about the tunnel.
// Transitions are plain functions of the state and an event, with no I/O: what must happen
// outside (end a process, write or remove core.pid, start the pollers…) comes back as
// actions that the supervisor, the output watcher and the pollers carry out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veyra {

class CoreChild;  // the spawned core process (core/core_child.hpp)

struct RunningCore {
    // Absent in a record put back after the start-up window found the slot emptied.
    std::shared_ptr<CoreChild> child;
    std::uint64_t generation = 0;
    std::uint32_t pid = 0;
};

struct CoreRun {
    using Clock = std::chrono::steady_clock;

    std::optional<RunningCore> slot;             // the core this host started, if any
    std::uint64_t generation = 0;                // cores started so far
    std::optional<Clock::time_point> started_at;  // when the current core started
    std::optional<std::string> last_error;       // the message of the last start that failed after spawning
    // False once the delay tests have called the tunnel lost; true again at a pass.
    bool tunnel_healthy = false;
    // A delay test through the core in the slot has passed since it started; never without
    // a core in the slot.
    bool tunnel_verified = false;
    // What the latest failed delay test of this run saw, in the user's words; empty before
    // any failure, once a test passes, and after a new start or a stop.
    std::string check_failure;

    // Whether the slot holds the start `generation` (background tasks of older starts stop).
    bool is_current(std::uint64_t gen) const { return slot && slot->generation == gen; }
};

// Events. Observations that need I/O (is the slot's core alive?) are made by the executor
// and carried in the event.
namespace core_event {
struct StartRequested {
    bool slot_core_alive = false;  // the slot's core, if any, still lives
    bool reset_diagnostics = false;
};
struct ChildStarted {
    std::shared_ptr<CoreChild> child;
    std::uint32_t pid = 0;
    CoreRun::Clock::time_point at;
};
// The start-up window passed with the core of `generation` still alive: its controller is
// expected to answer, so the pollers may start.
struct ControllerUp {
    std::uint64_t generation = 0;
    std::uint32_t pid = 0;
};
// The core of `generation` ended inside the start-up window.
struct EarlyExit {
    std::uint64_t generation = 0;
    std::shared_ptr<CoreChild> child;
    std::uint32_t pid = 0;
    std::string message;
};
struct StopRequested {
    bool force = false;  // force_stop_core: also ends stale cores, keeps core.pid until then
};
struct Stopped {};
// The output watcher saw the core of `generation` end.
struct KilledFromOutside {
    std::uint64_t generation = 0;
};
// A status check found the slot's core no longer alive.
struct FoundDead {};
// A delay test of `generation`'s poller failed without a verdict on the tunnel; `failure`
// says what it saw.
struct CheckFailed {
    std::uint64_t generation = 0;
    std::string failure;
};
// The delay poller of `generation` calls the tunnel lost; `failure` is what the test that
// decided it saw.
struct TunnelUnhealthy {
    std::uint64_t generation = 0;
    std::string failure;
};
// A delay test of `generation`'s poller passed: traffic goes through that core.
struct TunnelHealthy {
    std::uint64_t generation = 0;
};
}  // namespace core_event

using CoreEvent = std::variant<core_event::StartRequested, core_event::ChildStarted, core_event::ControllerUp,
                               core_event::EarlyExit, core_event::StopRequested, core_event::Stopped,
                               core_event::KilledFromOutside, core_event::FoundDead, core_event::CheckFailed,
                               core_event::TunnelUnhealthy, core_event::TunnelHealthy>;

struct CoreAction {
    enum class Kind {
        refuse_start,     // answer the start with `text`: a core is already running
        clear_journal,    // empty the error journal
        write_pid_file,   // core.pid ← `pid`
        watch_output,     // start the output watcher of `core`
        start_pollers,    // start the statistics pollers of `core.generation`
        end_core,         // end `core` (under the run's lock, so no start slips in between); a core
                          // that had to be killed gets its leftovers removed at once
        remove_leftovers, // remove what an ended core left in the system (under the run's lock:
                          // no new core may be setting up meanwhile)
        remove_pid_file,  // delete core.pid
        kill_stale_cores, // end every stale core (force stop)
        fail_start,       // answer the start with `text`
        reset_stats,      // rates, session time and ping back to zero
        clear_ping,       // ping back to zero
    };
    Kind kind;
    RunningCore core{};
    std::string text{};
};

struct CoreDecision {
    CoreRun next;
    std::vector<CoreAction> actions;
};

// The one transition function.
CoreDecision decide(const CoreRun& run, const CoreEvent& event);

inline constexpr const char* kAlreadyRunning = "sing-box is already running — disconnect first";

}  // namespace veyra
