#include "runtime/core_run.hpp"

namespace veyra {

namespace {

using Kind = CoreAction::Kind;
namespace ev = core_event;

struct Decider {
    const CoreRun& run;
    CoreDecision d{run, {}};

    void act(Kind kind, RunningCore core = {}, std::string text = {}) {
        d.actions.push_back(CoreAction{kind, std::move(core), std::move(text)});
    }

    void operator()(const ev::StartRequested& e) {
        if (run.slot && e.slot_core_alive) return act(Kind::refuse_start, {}, kAlreadyRunning);
        d.next.slot.reset();  // a core that has ended leaves the slot to the new start
        d.next.check_failure.clear();
        if (e.reset_diagnostics) {
            d.next.last_error.reset();
            act(Kind::clear_journal);
        }
    }
    void operator()(const ev::ChildStarted& e) {
        d.next.generation = run.generation + 1;
        d.next.slot = RunningCore{e.child, d.next.generation, e.pid};
        d.next.started_at = e.at;
        d.next.tunnel_healthy = true;
        d.next.tunnel_verified = false;
        d.next.check_failure.clear();
        act(Kind::write_pid_file, *d.next.slot);
        act(Kind::reset_stats);
        act(Kind::watch_output, *d.next.slot);
    }
    void operator()(const ev::ControllerUp& e) {
        // The slot was emptied while the core still lives: it stays this host's core.
        if (!run.slot) d.next.slot = RunningCore{nullptr, e.generation, e.pid};
        act(Kind::start_pollers, RunningCore{nullptr, e.generation, e.pid});
    }
    void operator()(const ev::EarlyExit& e) {
        act(Kind::end_core, RunningCore{e.child, e.generation, e.pid});
        act(Kind::remove_pid_file);
        // A newer start may already hold the slot; its core is not this one, and what it has
        // set up is not to be removed.
        if (run.is_current(e.generation)) d.next.slot.reset();
        if (!d.next.slot) act(Kind::remove_leftovers);
        d.next.last_error = e.message;
        act(Kind::fail_start, {}, e.message);
    }
    void operator()(const ev::StopRequested& e) {
        d.next.slot.reset();
        if (run.slot) {
            act(Kind::end_core, *run.slot);
            if (!e.force) act(Kind::remove_pid_file);
        }
        if (e.force) {
            act(Kind::kill_stale_cores);
            act(Kind::remove_pid_file);
        }
    }
    void operator()(const ev::Stopped&) {
        d.next.started_at.reset();
        d.next.tunnel_healthy = false;
        d.next.tunnel_verified = false;
        d.next.check_failure.clear();
        act(Kind::reset_stats);
    }
    void operator()(const ev::KilledFromOutside& e) {
        if (!run.is_current(e.generation)) return;  // a late exit of an older start
        d.next.slot.reset();
        d.next.started_at.reset();
        act(Kind::remove_leftovers);
    }
    void operator()(const ev::FoundDead&) {
        if (run.slot) act(Kind::remove_leftovers);
        d.next.slot.reset();
    }
    void operator()(const ev::CheckFailed& e) {
        if (!run.is_current(e.generation)) return;
        d.next.check_failure = e.failure;
    }
    void operator()(const ev::TunnelUnhealthy& e) {
        if (!run.is_current(e.generation)) return;
        d.next.tunnel_healthy = false;
        d.next.check_failure = e.failure;
        act(Kind::clear_ping);
    }
    void operator()(const ev::TunnelHealthy& e) {
        if (!run.is_current(e.generation)) return;
        d.next.tunnel_healthy = true;
        d.next.tunnel_verified = true;
        d.next.check_failure.clear();
    }
};

}  // namespace

CoreDecision decide(const CoreRun& run, const CoreEvent& event) {
    Decider decider{run};
    std::visit(decider, event);
    // A verified tunnel belongs to the core that verified it: whatever empties the slot
    // (a stop, a new start, the core's end) takes it away.
    if (!decider.d.next.slot) decider.d.next.tunnel_verified = false;
    return std::move(decider.d);
}

}  // namespace veyra
