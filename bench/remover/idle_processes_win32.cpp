#include "bench/remover/idle_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>

namespace tsj_bench {

namespace {

const char kIdleFlag[] = "--idle";

// As on Linux: far longer than the longest benchmark, in case no one ends the process.
constexpr DWORD kIdleLimitMs = 3600 * 1000;

}  // namespace

std::string own_executable() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

bool copy_own_executable(const std::string& path) {
    return CopyFileA(own_executable().c_str(), path.c_str(), FALSE) != FALSE;
}

// The idle process waits on the benchmark's process, so it ends with it however the benchmark
// ends; the title comes last on the command line, whole, blanks and all.
bool start_idle(const std::string& program, const std::string& window_title, IdleProcess& out) {
    std::string line =
        "\"" + program + "\" " + kIdleFlag + " " + std::to_string(GetCurrentProcessId());
    if (!window_title.empty()) line += " " + window_title;
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return false;
    CloseHandle(started.hThread);
    // Its window must exist before a pass looks for it.
    WaitForInputIdle(started.hProcess, 10000);
    out.id = started.dwProcessId;
    out.handle = started.hProcess;
    return true;
}

bool still_running(const IdleProcess& process) {
    return process.handle && WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT;
}

int processes_running() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        ++count;
    CloseHandle(snapshot);
    return count;
}

bool make_folder(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool remove_folder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != FALSE; }

void end_idle(IdleProcess& process) {
    if (!process.handle) return;
    TerminateProcess(process.handle, 0);
    WaitForSingleObject(process.handle, INFINITE);
    CloseHandle(process.handle);
    process = IdleProcess();
}

int run_idle_mode(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], kIdleFlag) != 0) return -1;
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, std::strtoul(argv[2], nullptr, 10));
    if (!parent) return 1;
    // The title's words, as the command line split them.
    std::string title;
    for (int i = 3; i < argc; ++i) title += (i > 3 ? " " : "") + std::string(argv[i]);
    if (!title.empty())
        CreateWindowA("STATIC", title.c_str(), WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                      GetModuleHandleA(nullptr), nullptr);
    // A message queue that is served, as a real program's, so that nothing that sends to
    // every window waits on this one.
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kIdleLimitMs) break;
        if (MsgWaitForMultipleObjects(1, &parent, FALSE, kIdleLimitMs - elapsed, QS_ALLINPUT) ==
            WAIT_OBJECT_0)
            break;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    CloseHandle(parent);
    return 0;
}

}  // namespace tsj_bench
