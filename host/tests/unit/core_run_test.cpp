// The core's life as a table: every state against every event, with the state that follows
// and the actions asked for, including the events that must change nothing (a late exit or
// a delay test's word of an older start).
#include "runtime/core_run.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace veyra {
namespace {

namespace ev = core_event;
using Kind = CoreAction::Kind;
using Clock = CoreRun::Clock;

const Clock::time_point kEarlier = Clock::time_point(std::chrono::seconds(100));
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(200));

// Cores are stood in for by null handles: the machine only carries them.
CoreRun idle() { return CoreRun{}; }
CoreRun running() {
    CoreRun r;
    r.generation = 3;
    r.slot = RunningCore{nullptr, 3, 300};
    r.started_at = kEarlier;
    r.tunnel_healthy = true;
    r.check_failure = "отклоняет";  // still verifying: a failed test, no pass yet
    return r;
}
CoreRun unhealthy() {
    CoreRun r = running();
    r.tunnel_healthy = false;
    r.tunnel_verified = true;
    r.check_failure = "не отвечает";
    return r;
}
CoreRun failed() {
    CoreRun r;
    r.generation = 3;
    r.last_error = "ядро остановилось: x";
    r.started_at = kEarlier;  // a failed start leaves the start time as it was
    r.tunnel_healthy = true;
    return r;
}

// A state in a few words, so a table row reads at a glance.
std::string summary(const CoreRun& r) {
    std::string s = r.slot ? "slot=" + std::to_string(r.slot->generation) + "/" + std::to_string(r.slot->pid) : "empty";
    s += " gen=" + std::to_string(r.generation);
    s += r.started_at ? (*r.started_at == kNow ? " since=now" : " since=earlier") : " since=-";
    s += r.tunnel_healthy ? " healthy" : " unhealthy";
    if (r.tunnel_verified) s += " verified";
    if (!r.check_failure.empty()) s += " check=" + r.check_failure;
    if (r.last_error) s += " err=" + *r.last_error;
    return s;
}

std::string kinds(const std::vector<CoreAction>& actions) {
    static const std::map<Kind, const char*> names = {
        {Kind::refuse_start, "refuse"},       {Kind::clear_journal, "clear_journal"},
        {Kind::write_pid_file, "write_pid"},  {Kind::watch_output, "watch"},
        {Kind::start_pollers, "pollers"},     {Kind::end_core, "end_core"},
        {Kind::remove_pid_file, "remove_pid"}, {Kind::kill_stale_cores, "kill_stale"},
        {Kind::fail_start, "fail"},           {Kind::reset_stats, "reset_stats"},
        {Kind::clear_ping, "clear_ping"},     {Kind::remove_leftovers, "tidy"}};
    std::string out;
    for (const auto& a : actions) out += (out.empty() ? "" : ",") + std::string(names.at(a.kind));
    return out;
}

const std::map<std::string, CoreEvent>& events() {
    static const std::map<std::string, CoreEvent> all = {
        {"start_alive", ev::StartRequested{true, false}},
        {"start_dead", ev::StartRequested{false, false}},
        {"start_reset", ev::StartRequested{false, true}},
        {"child_started", ev::ChildStarted{nullptr, 400, kNow}},
        {"controller_up", ev::ControllerUp{3, 300}},
        {"controller_up_old", ev::ControllerUp{2, 200}},
        {"early_exit", ev::EarlyExit{3, nullptr, 300, "ядро остановилось: y"}},
        {"early_exit_old", ev::EarlyExit{2, nullptr, 200, "ядро остановилось: y"}},
        {"stop", ev::StopRequested{false}},
        {"force_stop", ev::StopRequested{true}},
        {"stopped", ev::Stopped{}},
        {"killed", ev::KilledFromOutside{3}},
        {"killed_old", ev::KilledFromOutside{2}},
        {"found_dead", ev::FoundDead{}},
        {"check_failed", ev::CheckFailed{3, "ядро"}},
        {"check_failed_old", ev::CheckFailed{2, "ядро"}},
        {"unhealthy", ev::TunnelUnhealthy{3, "не отвечает"}},
        {"unhealthy_old", ev::TunnelUnhealthy{2, "не отвечает"}},
        {"healthy", ev::TunnelHealthy{3}},
        {"healthy_old", ev::TunnelHealthy{2}},
    };
    return all;
}

struct Row {
    const char* state;
    const char* event;
    const char* next;     // summary() of the state that follows
    const char* actions;  // kinds() of the actions
};

const std::map<std::string, CoreRun (*)()> kStates = {
    {"idle", idle}, {"running", running}, {"unhealthy", unhealthy}, {"failed", failed}};

// idle:      empty gen=0 since=- unhealthy
// running:   slot=3/300 gen=3 since=earlier healthy check=отклоняет
// unhealthy: slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает
// failed:    empty gen=3 since=earlier healthy err=ядро остановилось: x
const Row kTable[] = {
    // A start is refused only while the slot holds a live core; a dead one is dropped, and
    // with it what the delay tests said about it.
    {"idle", "start_alive", "empty gen=0 since=- unhealthy", ""},
    {"running", "start_alive", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", "refuse"},
    {"unhealthy", "start_alive", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", "refuse"},
    {"failed", "start_alive", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "start_dead", "empty gen=0 since=- unhealthy", ""},
    {"running", "start_dead", "empty gen=3 since=earlier healthy", ""},
    {"unhealthy", "start_dead", "empty gen=3 since=earlier unhealthy", ""},
    {"failed", "start_dead", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "start_reset", "empty gen=0 since=- unhealthy", "clear_journal"},
    {"running", "start_reset", "empty gen=3 since=earlier healthy", "clear_journal"},
    {"unhealthy", "start_reset", "empty gen=3 since=earlier unhealthy", "clear_journal"},
    {"failed", "start_reset", "empty gen=3 since=earlier healthy", "clear_journal"},
    // A spawned core takes the next generation and the slot, whatever was there, and starts
    // healthy but not yet verified.
    {"idle", "child_started", "slot=1/400 gen=1 since=now healthy", "write_pid,reset_stats,watch"},
    {"running", "child_started", "slot=4/400 gen=4 since=now healthy", "write_pid,reset_stats,watch"},
    {"unhealthy", "child_started", "slot=4/400 gen=4 since=now healthy", "write_pid,reset_stats,watch"},
    {"failed", "child_started", "slot=4/400 gen=4 since=now healthy err=ядро остановилось: x",
     "write_pid,reset_stats,watch"},
    // After the start-up window an emptied slot gets its live core back.
    {"idle", "controller_up", "slot=3/300 gen=0 since=- unhealthy", "pollers"},
    {"running", "controller_up", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", "pollers"},
    {"unhealthy", "controller_up", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", "pollers"},
    {"failed", "controller_up", "slot=3/300 gen=3 since=earlier healthy err=ядро остановилось: x", "pollers"},
    {"idle", "controller_up_old", "slot=2/200 gen=0 since=- unhealthy", "pollers"},
    {"running", "controller_up_old", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", "pollers"},
    {"unhealthy", "controller_up_old", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает",
     "pollers"},
    {"failed", "controller_up_old", "slot=2/200 gen=3 since=earlier healthy err=ядро остановилось: x", "pollers"},
    // An early exit records its message; it empties only its own slot.
    // What it set up is removed unless a newer start's core holds the slot.
    {"idle", "early_exit", "empty gen=0 since=- unhealthy err=ядро остановилось: y", "end_core,remove_pid,tidy,fail"},
    {"running", "early_exit", "empty gen=3 since=earlier healthy check=отклоняет err=ядро остановилось: y",
     "end_core,remove_pid,tidy,fail"},
    {"unhealthy", "early_exit", "empty gen=3 since=earlier unhealthy check=не отвечает err=ядро остановилось: y",
     "end_core,remove_pid,tidy,fail"},
    {"failed", "early_exit", "empty gen=3 since=earlier healthy err=ядро остановилось: y",
     "end_core,remove_pid,tidy,fail"},
    {"idle", "early_exit_old", "empty gen=0 since=- unhealthy err=ядро остановилось: y",
     "end_core,remove_pid,tidy,fail"},
    {"running", "early_exit_old", "slot=3/300 gen=3 since=earlier healthy check=отклоняет err=ядро остановилось: y",
     "end_core,remove_pid,fail"},
    {"unhealthy", "early_exit_old",
     "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает err=ядро остановилось: y",
     "end_core,remove_pid,fail"},
    {"failed", "early_exit_old", "empty gen=3 since=earlier healthy err=ядро остановилось: y",
     "end_core,remove_pid,tidy,fail"},
    // Stopping empties the slot and ends its core; a force stop also ends stale cores.
    {"idle", "stop", "empty gen=0 since=- unhealthy", ""},
    {"running", "stop", "empty gen=3 since=earlier healthy check=отклоняет", "end_core,remove_pid"},
    {"unhealthy", "stop", "empty gen=3 since=earlier unhealthy check=не отвечает", "end_core,remove_pid"},
    {"failed", "stop", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "force_stop", "empty gen=0 since=- unhealthy", "kill_stale,remove_pid"},
    {"running", "force_stop", "empty gen=3 since=earlier healthy check=отклоняет", "end_core,kill_stale,remove_pid"},
    {"unhealthy", "force_stop", "empty gen=3 since=earlier unhealthy check=не отвечает",
     "end_core,kill_stale,remove_pid"},
    {"failed", "force_stop", "empty gen=3 since=earlier healthy err=ядро остановилось: x", "kill_stale,remove_pid"},
    // Once stopped, nothing the delay tests said is left.
    {"idle", "stopped", "empty gen=0 since=- unhealthy", "reset_stats"},
    {"running", "stopped", "slot=3/300 gen=3 since=- unhealthy", "reset_stats"},
    {"unhealthy", "stopped", "slot=3/300 gen=3 since=- unhealthy", "reset_stats"},
    {"failed", "stopped", "empty gen=3 since=- unhealthy err=ядро остановилось: x", "reset_stats"},
    // The watcher's exit counts only for the start it watches; what that core left is removed.
    // The last failure text stays to tell what the core met.
    {"idle", "killed", "empty gen=0 since=- unhealthy", ""},
    {"running", "killed", "empty gen=3 since=- healthy check=отклоняет", "tidy"},
    {"unhealthy", "killed", "empty gen=3 since=- unhealthy check=не отвечает", "tidy"},
    {"failed", "killed", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "killed_old", "empty gen=0 since=- unhealthy", ""},
    {"running", "killed_old", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", ""},
    {"unhealthy", "killed_old", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", ""},
    {"failed", "killed_old", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    // A status check that finds the core gone empties the slot and removes what it left.
    {"idle", "found_dead", "empty gen=0 since=- unhealthy", ""},
    {"running", "found_dead", "empty gen=3 since=earlier healthy check=отклоняет", "tidy"},
    {"unhealthy", "found_dead", "empty gen=3 since=earlier unhealthy check=не отвечает", "tidy"},
    {"failed", "found_dead", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    // Only the current start's delay poller speaks about the tunnel. A failure without a
    // verdict records what it saw and nothing else.
    {"idle", "check_failed", "empty gen=0 since=- unhealthy", ""},
    {"running", "check_failed", "slot=3/300 gen=3 since=earlier healthy check=ядро", ""},
    {"unhealthy", "check_failed", "slot=3/300 gen=3 since=earlier unhealthy verified check=ядро", ""},
    {"failed", "check_failed", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "check_failed_old", "empty gen=0 since=- unhealthy", ""},
    {"running", "check_failed_old", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", ""},
    {"unhealthy", "check_failed_old", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", ""},
    {"failed", "check_failed_old", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "unhealthy", "empty gen=0 since=- unhealthy", ""},
    {"running", "unhealthy", "slot=3/300 gen=3 since=earlier unhealthy check=не отвечает", "clear_ping"},
    {"unhealthy", "unhealthy", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", "clear_ping"},
    {"failed", "unhealthy", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "unhealthy_old", "empty gen=0 since=- unhealthy", ""},
    {"running", "unhealthy_old", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", ""},
    {"unhealthy", "unhealthy_old", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", ""},
    {"failed", "unhealthy_old", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    // A pass verifies the tunnel, makes a lost one healthy again and clears the failure.
    {"idle", "healthy", "empty gen=0 since=- unhealthy", ""},
    {"running", "healthy", "slot=3/300 gen=3 since=earlier healthy verified", ""},
    {"unhealthy", "healthy", "slot=3/300 gen=3 since=earlier healthy verified", ""},
    {"failed", "healthy", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
    {"idle", "healthy_old", "empty gen=0 since=- unhealthy", ""},
    {"running", "healthy_old", "slot=3/300 gen=3 since=earlier healthy check=отклоняет", ""},
    {"unhealthy", "healthy_old", "slot=3/300 gen=3 since=earlier unhealthy verified check=не отвечает", ""},
    {"failed", "healthy_old", "empty gen=3 since=earlier healthy err=ядро остановилось: x", ""},
};

TEST(CoreRun, EveryStateAgainstEveryEvent) {
    std::map<std::pair<std::string, std::string>, int> seen;
    for (const auto& row : kTable) {
        const auto d = decide(kStates.at(row.state)(), events().at(row.event));
        EXPECT_EQ(summary(d.next), row.next) << row.state << " × " << row.event;
        EXPECT_EQ(kinds(d.actions), row.actions) << row.state << " × " << row.event;
        ++seen[{row.state, row.event}];
    }
    for (const auto& [state, make] : kStates)
        for (const auto& [event, e] : events())
            EXPECT_EQ((seen[{state, event}]), 1) << state << " × " << event << " has no single row";
}

TEST(CoreRun, ActionsCarryTheCoreTheyConcern) {
    auto started = decide(idle(), ev::ChildStarted{nullptr, 400, kNow});
    ASSERT_EQ(started.actions.size(), 3u);
    EXPECT_EQ(started.actions[0].core.pid, 400u);
    EXPECT_EQ(started.actions[2].core.generation, 1u);

    auto stop = decide(running(), ev::StopRequested{false});
    EXPECT_EQ(stop.actions[0].core.generation, 3u);
    EXPECT_EQ(stop.actions[0].core.pid, 300u);

    auto refused = decide(running(), ev::StartRequested{true, true});
    ASSERT_EQ(refused.actions.size(), 1u);
    EXPECT_EQ(refused.actions[0].text, "sing-box is already running — disconnect first");
    EXPECT_EQ(summary(refused.next), summary(running())) << "a refused start clears nothing";

    auto early = decide(running(), ev::EarlyExit{3, nullptr, 300, "ядро остановилось: y"});
    EXPECT_EQ(early.actions.back().text, "ядро остановилось: y");
    EXPECT_EQ(early.actions[0].core.pid, 300u);
}

}  // namespace
}  // namespace veyra
