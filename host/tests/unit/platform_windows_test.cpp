// The Windows layer against the system itself; built for Windows only.
#ifdef _WIN32
#include "platform/child_channels.hpp"
#include "platform/common/windows_rules.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_events.hpp"
#include "update/unpack.hpp"
#include "util/utf16.hpp"
#include "windows_access_lists.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>

namespace veyra::platform {
namespace {

namespace fs = std::filesystem;

// Copies unit by unit, which is right because wchar_t is 16 bits on Windows; surrogate pairs come
// through unchanged.
std::wstring wide(const std::string& s) {
    auto u = utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

using test::access_lists_kept;
using test::dacl_text;
using test::narrow;
using test::user_sid;

// The process id keeps test programs running side by side apart, and the shared counter does the
// same for several folders within one process.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / (L"veyra-win-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                             std::to_wstring(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code form keeps the destructor from throwing, for instance when a file inside
        // is still open and cannot be deleted.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// The system's own parser must split the line back into the very arguments.
TEST(WindowsCommandLine, TheSystemParserAgrees) {
    const std::vector<std::vector<std::string>> cases = {
        {"C:\\Program Files\\Veyra\\sing-box.exe", "run", "-c", "C:\\Users\\A B\\singbox-config.json"},
        {"p", "", "say \"hi\"", "a\\\"b", "C:\\A B\\", "C:\\dir\\", "a\\\\b c", "\"", "tab\there"},
        {"p", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x98.json"},
    };
    for (const auto& args : cases) {
        // The line is built by the same command_line that the rules tests compare with fixed text;
        // here the judge is Windows itself, so a shared misreading of the quoting rules would
        // show.
        auto line = winrules::command_line(args);
        ASSERT_TRUE(line);
        int argc = 0;
        wchar_t** argv = ::CommandLineToArgvW(wide(*line).c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> back;
        // The strings are copied out first, because the pointers lead into the single block that
        // LocalFree releases.
        for (int i = 0; i < argc; ++i) back.push_back(narrow(argv[i]));
        ::LocalFree(argv);
        EXPECT_EQ(back, args) << *line;
    }
}

TEST(WindowsPrivateFiles, WrittenWholeForTheUserAlone) {
    TempDir dir;
    const auto file = dir.path() / L"singbox-config.json";
    { std::ofstream(file) << "old"; }
    // A file with other content is already there, so the write has to replace it, not merely
    // create it.
    ASSERT_EQ(write_private_file(file, "{\"new\":true}"), std::nullopt);
    // Binary mode shows the bytes as they are on disk, without line ending translation.
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "{\"new\":true}");
    // One entry means that only the target remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a temporary file left";
    // Placed after the content checks, so those still count where access lists are not kept.
    if (!access_lists_kept()) GTEST_SKIP() << "access lists are not kept here";
    EXPECT_EQ(dacl_text(file), "D:P(A;;FA;;;" + user_sid() + ")");
}

// The parent folder does not exist, so the write fails at its first step, creating the temporary
// file. The error carries that step, a readable reason and the temporary path, which must not
// exist afterwards.
TEST(WindowsPrivateFiles, AFailedWriteNamesTheStepAndLeavesNothing) {
    TempDir dir;
    const auto target = dir.path() / L"absent-folder" / L"core.pid";
    auto err = write_private_file(target, "1");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, FileWriteError::Step::create);
    EXPECT_FALSE(err->reason().empty());
    EXPECT_FALSE(fs::exists(err->temporary));
}

TEST(WindowsPrivateFiles, RenameNeverReplaces) {
    TempDir dir;
    const auto a = dir.path() / L"a", b = dir.path() / L"b";
    { std::ofstream(a) << "a"; }
    { std::ofstream(b) << "b"; }
    // The target exists, so the call must answer EEXIST and leave both files alone. That b is
    // untouched is read back below; that a is still in place follows from the last rename, which
    // could not succeed without it.
    EXPECT_EQ(rename_without_replacing(a, b), EEXIST);
    std::ifstream in(b);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "b");
    EXPECT_EQ(rename_without_replacing(a, dir.path() / L"c"), std::nullopt);
}

TEST(WindowsPrivateFolders, MadeOrNarrowedForTheUserAlone) {
    TempDir dir;
    // The parent is missing as well, so the call has to create the whole chain.
    const auto made = dir.path() / L"made" / L"com.korrin.vpn.client.desktop";
    ASSERT_EQ(create_private_dir(made), std::nullopt);
    // One that was there with the inherited list of its parent ends as the user's alone.
    const auto existing = dir.path() / L"existing";
    fs::create_directory(existing);
    ASSERT_EQ(create_private_dir(existing), std::nullopt);

    const auto file = dir.path() / L"file";
    { std::ofstream(file) << "x"; }
    // Something that is not a directory is refused with this exact text, not replaced.
    EXPECT_EQ(create_private_dir(file), std::optional<std::string>("is not a directory"));

    if (!access_lists_kept()) GTEST_SKIP() << "access lists are not kept here";
    // OICI passes the entry on to files and folders created inside. A new folder and one that was
    // already there must end with the same list.
    EXPECT_EQ(dacl_text(made), "D:P(A;OICI;FA;;;" + user_sid() + ")");
    EXPECT_EQ(dacl_text(existing), "D:P(A;OICI;FA;;;" + user_sid() + ")");
}

TEST(WindowsProcesses, LivenessOfThisProcessAndOfNone) {
    EXPECT_TRUE(is_pid_alive(current_pid()));
    // Id 0 is not an ordinary process and must count as not alive.
    EXPECT_FALSE(is_pid_alive(0));
}

fs::path cmd_exe() {
    wchar_t dir[MAX_PATH];
    // On success the returned length excludes the terminating NUL, so it can be used directly as
    // the string's size.
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    return fs::path(std::wstring(dir, n)) / L"cmd.exe";
}

// The child's output through the overlapped pipes and its end through the process handle,
// on the completion port; the child in the job, and the request's variables set.
TEST(WindowsSpawn, OutputEndAndEnvironmentOfAChild) {
    ::SetEnvironmentVariableW(L"VEYRA_SPAWN_T1", L"inherited");
    ::SetEnvironmentVariableW(L"https_proxy", L"http://198.18.0.9:1");
    // Windows ignores case in variable names, so the request's HTTPS_PROXY has to replace the
    // inherited https_proxy set above. The child prints both variables: the first shows that the
    // parent's environment still reaches it, the second that the override wins.
    SpawnRequest req{cmd_exe(), {"/d", "/c", "echo %VEYRA_SPAWN_T1%,%HTTPS_PROXY%,done"}, {{"HTTPS_PROXY", "none"}}};
    auto r = spawn_process(req);
    ASSERT_TRUE(std::holds_alternative<SpawnedProcess>(r)) << std::get<std::string>(r);
    auto sp = std::get<SpawnedProcess>(r);
    BOOL in_job = FALSE;
    ::IsProcessInJob(static_cast<HANDLE>(sp.process), nullptr, &in_job);
    EXPECT_TRUE(in_job);

    boost::asio::io_context io;
    // The channels get a duplicate of the process handle, so sp.process remains this test's own
    // for the check and the close further down.
    ChildChannels channels(boost::asio::make_strand(boost::asio::any_io_executor(io.get_executor())), sp.stdout_pipe,
                           sp.stderr_pipe, duplicate_handle(sp.process), sp.pid);
    std::string out;
    boost::system::error_code end_of_output;
    bool ended = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            char buf[256];
            for (;;) {
                boost::system::error_code ec;
                auto n = co_await channels.read_some(ChildChannels::Pipe::out, buf, ec);
                // The bytes are kept before ec is looked at, so data delivered together with an
                // error is not lost.
                out.append(buf, n);
                // The loop has no other exit: the end of the pipe arrives as an error, which is
                // saved to explain a mismatch in the output.
                if (ec) {
                    end_of_output = ec;
                    break;
                }
            }
            // Waits for the process only after its output is drained; the closing of the pipe
            // alone does not prove that the process has ended.
            co_await channels.wait_ended();
            ended = true;
        },
        boost::asio::detached);
    // Runs the coroutine on this thread until no work is left. It holds references to the locals
    // above, so they must outlive this call.
    io.run();
    EXPECT_EQ(out, "inherited,none,done\r\n") << end_of_output.message();
    EXPECT_TRUE(ended);
    // Needs the handle still open, so it comes before the close.
    EXPECT_TRUE(child_ended(sp.process, sp.pid));
    close_handle(sp.process);
    ::SetEnvironmentVariableW(L"https_proxy", nullptr);

    // A failed start is reported as text in the other alternative of the result, and the text must
    // say something.
    auto missing = spawn_process({"C:\\nonexistent\\sing-box.exe", {}, {}});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_FALSE(std::get<std::string>(missing).empty());
}

// Set-up of the suspend-resume, route and address notifications and the first reading of the
// tables; once destroyed, the watch is gone with its registrations.
TEST(WindowsSystemEvents, ReadyWithEveryNotificationAndStopsWhenDestroyed) {
    std::promise<SystemEventStatus> ready;
    // The second callback may come from another thread, so the status travels through the promise.
    // It must be called once only: a second set_value would throw.
    auto watch = watch_system_events([](SystemMoment) {}, [&](const SystemEventStatus& s) { ready.set_value(s); });
    // Blocks until the set-up has been reported; each nullopt below means that the part in
    // question is available.
    const auto status = ready.get_future().get();
    EXPECT_EQ(status.sleep_unavailable, std::nullopt);
    EXPECT_EQ(status.routes_unavailable, std::nullopt);
    // Ends the watch while the promise its callback refers to is still alive.
    watch.reset();
}

// Windows reads drives and backslashes in names that are plain on Linux.
TEST(WindowsPackageEntries, DrivesAndBackslashesCannotLeaveTheFolder) {
    // A drive name makes the rest of a path independent of the folder it is joined to, even
    // without a slash: "C:x" is relative to the current folder of drive C. Backslashes separate
    // folders, so "veyra\..\..\x" climbs out. The string alternative of the result is the refusal.
    const char* names[] = {"veyra/C:/x", "veyra/C:x", "veyra\\..\\..\\x", "C:\\veyra\\x", "\\veyra\\x",
                           "veyra/bin/D:\\evil.exe"};
    for (const char* name : names)
        EXPECT_TRUE(std::holds_alternative<std::string>(update::entry_destination(name, "veyra"))) << name;
    // A link's target is judged from the folder the link is in: from bin/a, the target "b" means
    // bin/b and stays inside, while either drive form leaves.
    EXPECT_FALSE(update::link_stays_inside("bin/a", "C:\\Windows\\x"));
    EXPECT_FALSE(update::link_stays_inside("bin/a", "C:x"));
    EXPECT_TRUE(update::link_stays_inside("bin/a", "b"));
}

}  // namespace
}  // namespace veyra::platform
#endif
