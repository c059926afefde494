// The output watcher and the platform's process calls, in process, with real children.
#include "harness.hpp"

#include "core/core_child.hpp"
#include "core/output_watch.hpp"
#include "core/stale_cores.hpp"
#include "platform/process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace veyra::test {
namespace {

namespace asio = boost::asio;

// Runs a coroutine on the pool and blocks the calling thread until it is done; get() also rethrows
// what the coroutine threw. Call it from the test's own thread: a pool thread waiting here takes
// itself away from the work it waits for.
template <class T>
T run_on(asio::thread_pool& pool, asio::awaitable<T> task) {
    return asio::co_spawn(pool, std::move(task), asio::use_future).get();
}

// The order of the members matters: ctx is built from the executors of both pools, so the pools
// must be declared before it.
struct Pools {
    asio::thread_pool workers{2};
    asio::thread_pool blocking{1};
    HostContext ctx{std::make_shared<SingboxState>(), workers.get_executor(), blocking.get_executor(),
                    blocking.get_executor()};
};

// A failed spawn comes back as text in the variant; it is thrown here so that the test fails with
// that text.
std::shared_ptr<CoreChild> spawn_shell(const std::string& script) {
    platform::SpawnRequest req{"/bin/sh", {"-c", script}, {}};
    auto r = CoreChild::spawn(req);
    if (auto* err = std::get_if<std::string>(&r)) throw std::runtime_error(*err);
    return std::get<std::shared_ptr<CoreChild>>(r);
}

TEST(OutputWatch, TerminationOfAnOlderStartLeavesTheNewerSlotAlone) {
    struct Case {
        std::uint64_t slot_generation;
        std::uint64_t watched_generation;
        bool slot_emptied;
    };
    // With {5, 4} the watcher belongs to start 4 while the slot already holds start 5, so the slot
    // must survive. With {4, 4} the generations match and the slot must be emptied.
    for (auto c : {Case{5, 4, false}, Case{4, 4, true}}) {
        SCOPED_TRACE(c.watched_generation);
        Pools p;
        auto child = spawn_shell("echo out line; echo '  err line  ' >&2; sleep 0.2");
        auto started = std::chrono::steady_clock::now();
        CoreRun run;
        run.slot = RunningCore{nullptr, c.slot_generation, 1};
        run.started_at = started;
        // The slot is filled before the watcher starts. The other way round, a child that ended
        // early could be cleaned up first and the slot filled again afterwards.
        run_on(p.workers, p.ctx.state->run.set(run));
        watch_core_output(p.ctx, child, c.watched_generation);
        ASSERT_TRUE(eventually([&] { return !child->alive(); }));
        // What to wait for depends on the case: an emptied slot can be seen directly, but a slot
        // left alone shows no change, so there the two journal lines mark the progress.
        ASSERT_TRUE(eventually([&] {
            auto now = run_on(p.workers, p.ctx.state->run.get());
            auto& slot = now.slot;
            auto& at = now.started_at;
            return c.slot_emptied ? !slot && !at : run_on(p.workers, p.ctx.state->recent_errors.get()).size() == 2;
        }));
        // In the emptied case this is read right after the slot is seen empty, so the output must
        // be in the journal before the slot is cleared. The expected "err line" has lost the
        // blanks the script put around it.
        auto journal = run_on(p.workers, p.ctx.state->recent_errors.get());
        // The two lines travel through separate pipes, so their order in the journal is not fixed.
        std::sort(journal.begin(), journal.end());
        EXPECT_EQ(journal, (std::vector<std::string>{"err line", "out line"}));
        if (!c.slot_emptied) {
            // Give a wrong-generation clean-up time to happen, then check it did not.
            std::this_thread::sleep_for(300ms);
            auto now = run_on(p.workers, p.ctx.state->run.get());
            ASSERT_TRUE(now.slot);
            EXPECT_EQ(now.slot->generation, c.slot_generation);
            EXPECT_EQ(now.started_at, started);
        }
    }
}

TEST(OutputWatch, AGrandchildHoldingThePipesDoesNotDelayTheEnd) {
    Pools p;
    TempDir dir{"veyra-grandchild"};
    auto pid_path = dir.path() / "grandchild.pid";
    // The background sleep inherits the shell's stdout and stderr, so neither pipe reaches end of
    // file for 30 seconds, although the shell itself ends at once.
    auto child = spawn_shell("sleep 30 & echo $! > '" + pid_path.string() + "'; echo bye");
    CoreRun run;
    run.slot = RunningCore{nullptr, 1, 1};
    run_on(p.workers, p.ctx.state->run.set(run));
    watch_core_output(p.ctx, child, 1);
    // Three seconds is far below the 30 of the sleep, so a watcher that waited for end of file
    // would fail here.
    EXPECT_TRUE(eventually([&] { return !run_on(p.workers, p.ctx.state->run.get()).slot; }, 3000ms));
    EXPECT_EQ(run_on(p.workers, p.ctx.state->recent_errors.get()), std::vector<std::string>{"bye"});
    // The shell wrote this id before it printed "bye", so the file is complete by now. The
    // grandchild is killed because it would otherwise outlive the test.
    auto grandchild = std::stoi(read_file(pid_path));
    ::kill(grandchild, SIGKILL);
}

TEST(Spawn, EnvironmentOverridesAndFailures) {
    ::setenv("VEYRA_SPAWN_T1", "inherited", 1);
    ::setenv("HTTPS_PROXY", "http://198.18.0.9:1", 1);
    // "${HTTPS_PROXY-unset}", with no colon, prints "unset" if the variable is missing and nothing
    // if it is empty. The expected "inherited||arg0" therefore means that an empty override leaves
    // the variable set but empty, and that other variables are inherited.
    platform::SpawnRequest req{"/bin/sh",
                               {"-c", "printf '%s|%s|%s' \"$VEYRA_SPAWN_T1\" \"${HTTPS_PROXY-unset}\" \"$0\"", "arg0"},
                               {{"HTTPS_PROXY", ""}}};
    auto r = platform::spawn_process(req);
    ASSERT_TRUE(std::holds_alternative<platform::SpawnedProcess>(r));
    auto sp = std::get<platform::SpawnedProcess>(r);
    std::string out;
    char buf[256];
    // End of file comes once no process holds the write end, this one included.
    for (ssize_t n; (n = ::read(sp.stdout_pipe, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(out, "inherited||arg0");
    ::waitpid(static_cast<pid_t>(sp.pid), nullptr, 0);
    for (int fd : {sp.process, sp.stdout_pipe, sp.stderr_pipe}) ::close(fd);
    ::unsetenv("HTTPS_PROXY");

    // A program that cannot be run must be reported by the spawn itself as the system's error
    // text, not as a child that exits with a code.
    auto missing = platform::spawn_process({"/nonexistent/sing-box", {}, {}});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
}

TEST(Spawn, ChildSeesNoHostDescriptors) {
    int keep = ::open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
    // If the descriptor above leaked through exec, ls would list it too and the count would be 5.
    auto child = spawn_shell("ls /proc/self/fd | wc -l");
    int fd = child->take_stdout();
    std::string out;
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    ::close(keep);
    // 0, 1, 2 and the directory ls itself reads.
    EXPECT_EQ(std::stoi(out), 4);
}

// The child is started while every signal is held back from the borrowed stack: it must
// still begin with nothing blocked, and the caller must get its own mask back.
TEST(Spawn, ChildStartsWithNoBlockedSignalsAndTheCallerKeepsItsMask) {
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    // grep inherits its mask from the shell and reads its own status, so the line shows what the
    // spawn handed down.
    auto child = spawn_shell("grep SigBlk /proc/self/status");
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, &before, &after);
    // The caller owns the descriptor it takes and has to close it.
    int fd = child->take_stdout();
    std::string out;
    char buf[128];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(out, "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
    // SIGUSR1 was not touched by the test, so a difference here would mean that the spawn left its
    // own wider mask behind.
    EXPECT_EQ(sigismember(&after, SIGUSR1), sigismember(&before, SIGUSR1));
}

TEST(ProcessControl, LivenessAndKilling) {
    // Zero needs a case of its own: kill(0, 0) addresses the caller's process group and would
    // succeed.
    EXPECT_FALSE(platform::is_pid_alive(0));
    EXPECT_TRUE(platform::is_pid_alive(static_cast<std::uint32_t>(::getpid())));

    pid_t zombie = ::fork();
    // _exit skips the exit handlers and buffered output copied from the test program.
    if (zombie == 0) ::_exit(0);
    // An uncollected zombie still accepts signal 0, so liveness has to be judged by more than
    // that.
    ASSERT_TRUE(eventually([&] { return !platform::is_pid_alive(static_cast<std::uint32_t>(zombie)); }));
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(zombie)));  // still there, as a zombie
    ::waitpid(zombie, nullptr, 0);

    // The shell ignores SIGTERM, and sleep inherits that, so a polite request would not end the
    // child.
    auto child = spawn_shell("trap '' TERM; sleep 30");
    EXPECT_TRUE(child->alive());
    platform::kill_pid(child->pid());
    // Checked without polling: the child must already count as ended when kill_pid returns.
    EXPECT_FALSE(child->alive());
    EXPECT_TRUE(child->terminate());  // ended already: nothing to do, not a failure
}

TEST(ProcessControl, ListsCoresByNameWithPathAndPortOwner) {
    TempDir dir{"veyra-list"};
    Install install(dir.path() / "app dir");
    StrayCore listening(install.core(), dir.path() / "a.json", core_config());
    StrayCore idle(install.core(), dir.path() / "b.json", core_config({{"no_controller", true}}));
    // 2382 is 9090 in hexadecimal and 0A is the listening state. Without this wait the list could
    // be taken before the core has opened its port.
    ASSERT_TRUE(eventually([] { return read_file("/proc/net/tcp").find(":2382 00000000:0000 0A") != std::string::npos; }));
    // A core that has ended but is not yet reaped is not running any more.
    write_file(dir.path() / "z.json", json::serialize(core_config({{"exit_after", 0}})));
    // The strings are made before the fork because the cores' reaper threads are running: the
    // child of a threaded process should do no allocation before exec.
    std::string prog = install.core().string(), cfg = (dir.path() / "z.json").string();
    pid_t zombie = ::fork();
    if (zombie == 0) {
        ::execl(prog.c_str(), prog.c_str(), "run", "-c", cfg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(eventually([&] { return !process_alive(zombie); }));
    // Taken before waitpid, while the zombie still has its entry in /proc.
    auto cores = platform::list_core_processes(kControllerPort);
    ::waitpid(zombie, nullptr, 0);
    for (auto& c : cores) EXPECT_NE(c.pid, static_cast<std::uint32_t>(zombie));
    std::map<std::uint32_t, platform::CoreProcess> by_pid;
    for (auto& c : cores) by_pid[c.pid] = c;
    // Asserted first, since operator[] below would quietly add an empty entry for a missing id.
    ASSERT_TRUE(by_pid.count(static_cast<std::uint32_t>(listening.pid())));
    ASSERT_TRUE(by_pid.count(static_cast<std::uint32_t>(idle.pid())));
    EXPECT_TRUE(by_pid[static_cast<std::uint32_t>(listening.pid())].owns_port);
    EXPECT_FALSE(by_pid[static_cast<std::uint32_t>(idle.pid())].owns_port);
    EXPECT_EQ(by_pid[static_cast<std::uint32_t>(idle.pid())].path, install.core().string());
    for (auto& c : cores) EXPECT_EQ(fs::path(c.path).filename(), "sing-box");
}

}  // namespace
}  // namespace veyra::test
