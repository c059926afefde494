/*
 * Implements the process controls with the Win32 API. Names and environment entries are fetched as
 * UTF-16 and turned into UTF-8 by one helper, while output goes through the C runtime's
 * descriptors. Stop requests reach a console handler that reads two globals, and stale requests
 * reach a detached thread waiting on a named event.
 */
#include "process_controls.hpp"

#include "controller.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace fake_core {

namespace {

bool g_ignore_stop = false;
// Set once before the handler is installed; the handler runs on a thread of its own and
// only reads it.
std::string g_stop_marker;

// TRUE means the event is dealt with; FALSE passes it on to the next handler, in the end the
// default one, which ends the process.
BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (g_ignore_stop) return TRUE;
            if (g_stop_marker.empty()) return FALSE;
            std::ofstream(g_stop_marker, std::ios::binary | std::ios::trunc).flush();
            std::_Exit(0);
        default:
            return FALSE;
    }
}

// The first call only measures and the second converts. Lengths are passed explicitly, so no
// terminator is counted: "é" is one wide character and gives two bytes.
std::string utf8(std::wstring_view w) {
    std::string out(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                                                    nullptr, nullptr)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), static_cast<int>(out.size()), nullptr,
                          nullptr);
    return out;
}

}  // namespace

std::filesystem::path argument_path(char** argv, int index) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return argv[index];
    // The path copies the text, so the array can be freed before returning.
    std::filesystem::path p = index < count ? std::filesystem::path(wide[index]) : std::filesystem::path(argv[index]);
    ::LocalFree(wide);
    return p;
}

std::string path_text(const std::filesystem::path& p) { return utf8(p.native()); }

std::vector<std::string> environment_entries() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return out;
    // The block is a run of NUL-terminated entries closed by an empty one, so each step skips the
    // text and its NUL.
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) out.push_back(utf8(e));
    ::FreeEnvironmentStringsW(block);
    return out;
}

void prepare_streams() {
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // _write takes an unsigned count and returns an int, so a piece is at most 1 MiB; 2.5 MiB
        // needs at least three rounds.
        auto chunk = static_cast<unsigned>(std::min<std::size_t>(s.size() - done, 1u << 20));
        int n = ::_write(fd, s.data() + done, chunk);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void handle_stop_requests(bool ignore, const std::string& stop_marker) {
    // Both globals must be set before the handler is registered, as it may run on another thread
    // at once.
    g_ignore_stop = ignore;
    g_stop_marker = stop_marker;
    if (ignore || !stop_marker.empty()) SetConsoleCtrlHandler(on_console_control, TRUE);
}

void handle_stale_requests() {
    auto name = "Local\\veyra-fake-core-stale-" + std::to_string(GetCurrentProcessId());
    // An auto-reset event, initially unset: a set event releases one wait and then clears itself,
    // so the loop blocks again. The handle stays open for the thread's whole life.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    if (!event) return;
    std::thread([event] {
        while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) make_tunnel_stale();
    }).detach();
}

}  // namespace fake_core
