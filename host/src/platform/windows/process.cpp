#include "platform/process.hpp"

#include "platform/common/environment.hpp"
#include "platform/common/temporary_names.hpp"
#include "platform/common/windows_rules.hpp"
#include "platform/program_files.hpp"
#include "platform/paths.hpp"
#include "platform/windows/win_util.hpp"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace veyra::platform {

namespace {

using win::UniqueHandle;

// The one job every core is put in. Its handle stays open for the life of the process, so the
// system ends every core when this process ends, however it ends. Null when it could not be
// had: cores then run outside any job.
HANDLE core_job() {
    static const HANDLE job = [] {
        HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            // A job that does not kill its members on close is of no use.
            ::CloseHandle(j);
            return HANDLE(nullptr);
        }
        return j;
    }();
    return job;
}

void put_in_core_job(DWORD pid) {
    HANDLE job = core_job();
    if (!job) return;
    UniqueHandle process(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
    if (process) ::AssignProcessToJobObject(job, process.get());
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* p = block; *p;) {
        std::wstring_view entry(p);
        out.push_back(win::narrow(entry));
        p += entry.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

std::wstring environment_block(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const auto& e : entries) {
        block += win::wide(e);
        block.push_back(L'\0');
    }
    if (entries.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The read end (overlapped, for the completion port, never inherited) and the write end
// (inheritable, for the child) of a one-way pipe. Anonymous pipes cannot be overlapped, so
// this is a named one with a name no one else can guess before it is taken, one instance,
// open to this user alone and to no other machine.
std::optional<DWORD> make_output_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\veyra-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1)) + L"-" + win::wide(random_hex(8));
    win::OwnerOnly security(false);
    if (!security.get()) return security.error();
    read_end.reset(win::or_null(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0,
        security.attributes())));
    if (!read_end) return ::GetLastError();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    write_end.reset(win::or_null(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!write_end) return ::GetLastError();
    return std::nullopt;
}

struct Started {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
};

// Starts `program` with `args` (the program name first) on the given standard handles, which
// are the only handles it inherits: a core started meanwhile on another thread gets none of
// this child's pipes, and this child none of the host's files and sockets.
std::variant<Started, std::string> start_process(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args, wchar_t* environment,
                                                 DWORD flags, HANDLE in, HANDLE out, HANDLE err) {
    auto line = winrules::command_line(args);
    if (!line) return std::string("the program name holds a quote");
    std::wstring command = win::wide(*line);

    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err})
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return win::error_text(::GetLastError());
    const bool listed =
        inherited.empty() ||
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                    inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    if (!listed) {
        const DWORD e = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        return win::error_text(e);
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                                     flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment,
                                     nullptr, &si.StartupInfo, &pi);
    const DWORD e = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!ok) return win::error_text(e);
    Started s;
    s.process.reset(pi.hProcess);
    s.thread.reset(pi.hThread);
    s.pid = pi.dwProcessId;
    return s;
}

HANDLE as_handle(NativeHandle h) { return static_cast<HANDLE>(h); }

}  // namespace

std::variant<SpawnedProcess, std::string> spawn_process(const SpawnRequest& req) {
    UniqueHandle out_read, out_write, err_read, err_write;
    if (auto e = make_output_pipe(out_read, out_write)) return "could not make a pipe: " + win::error_text(*e);
    if (auto e = make_output_pipe(err_read, err_write)) return "could not make a pipe: " + win::error_text(*e);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle null_in(win::or_null(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!null_in) return "could not open NUL: " + win::error_text(::GetLastError());

    std::vector<std::string> args{path_text(req.program)};
    args.insert(args.end(), req.args.begin(), req.args.end());
    std::wstring env = environment_block(merged_environment(inherited_environment(), req.env_overrides, NameCase::ignored));

    // Suspended until it is in the job, so that nothing it starts can escape the job.
    auto started = start_process(req.program, args, env.data(), CREATE_NO_WINDOW | CREATE_SUSPENDED, null_in.get(),
                                 out_write.get(), err_write.get());
    if (auto* why = std::get_if<std::string>(&started)) return *why;
    auto& child = std::get<Started>(started);
    put_in_core_job(child.pid);
    if (::ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD e = ::GetLastError();
        ::TerminateProcess(child.process.get(), 1);
        return "could not resume the child: " + win::error_text(e);
    }

    SpawnedProcess sp;
    sp.pid = child.pid;
    sp.process = child.process.release();
    sp.stdout_pipe = out_read.release();
    sp.stderr_pipe = err_read.release();
    return sp;
}

bool kill_child(NativeHandle process, std::uint32_t pid) {
    if (!process) {
        if (!is_pid_alive(pid)) return true;
        UniqueHandle h(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
        return h && ::TerminateProcess(h.get(), 1);
    }
    if (::TerminateProcess(as_handle(process), 1)) return true;
    // Refused for a process that has already ended.
    return ::WaitForSingleObject(as_handle(process), 0) == WAIT_OBJECT_0;
}

bool ask_child_to_end(NativeHandle, std::uint32_t) {
    // A windowless console child can only be asked through a console it shares with the
    // asker; attaching this process to the child's console would take the console of the
    // whole process from every other thread. The caller ends it by force.
    return false;
}

bool child_ended(NativeHandle process, std::uint32_t pid) {
    if (!process) return !is_pid_alive(pid);
    const DWORD r = ::WaitForSingleObject(as_handle(process), 0);
    if (r == WAIT_FAILED) return !is_pid_alive(pid);
    return r == WAIT_OBJECT_0;
}

bool reap_child(std::uint32_t pid) {
    // Windows keeps no ended child waiting to be collected; its exit code stays with the
    // handle for as long as one is open.
    return !is_pid_alive(pid);
}

std::optional<int> collect_exit_code(NativeHandle process, std::uint32_t) {
    if (!process) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(as_handle(process), &code) || code == STILL_ACTIVE) return std::nullopt;
    return static_cast<int>(code);
}

NativeHandle duplicate_handle(NativeHandle handle) {
    if (!handle) return kNoHandle;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), as_handle(handle), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return kNoHandle;
    return copy;
}

void close_handle(NativeHandle handle) {
    if (handle) ::CloseHandle(as_handle(handle));
}

bool is_pid_alive(std::uint32_t pid) {
    UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return false;
    DWORD code = 0;
    return ::GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

void kill_pid(std::uint32_t pid) {
    if (pid == 0) return;
    UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!h) return;
    if (::TerminateProcess(h.get(), 1)) ::WaitForSingleObject(h.get(), 2000);
}

std::uint32_t current_pid() { return ::GetCurrentProcessId(); }

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide_args) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(win::narrow(wide_args[i]));
    ::LocalFree(wide_args);
    return out;
}

std::string restart_self(const std::vector<std::string>& args) {
    // The new process takes over this one's standard streams through inheritable copies.
    UniqueHandle streams[3];
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE h = win::or_null(::GetStdHandle(ids[i]));
        HANDLE copy = nullptr;
        if (h && ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                                   DUPLICATE_SAME_ACCESS))
            streams[i].reset(copy);
    }
    auto started = start_process(program_path(), args, nullptr, 0, streams[0].get(), streams[1].get(),
                                 streams[2].get());
    if (auto* why = std::get_if<std::string>(&started)) return *why;
    // Like exec, nothing of this process runs on: no destructor, no exit handler. What the
    // streams buffered goes out first.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), 0);
    return "could not end the old process";
}

}  // namespace veyra::platform
