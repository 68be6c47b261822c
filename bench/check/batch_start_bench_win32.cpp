// The self-removal batch started three ways, each over a file of its own that stands for the
// updater: as the updater starts it (WinExec, hidden), and through cmd.exe with
// CreateProcess without a console (CREATE_NO_WINDOW, DETACHED_PROCESS), the batch then with
// "@echo off" first. Prints, per way, the median milliseconds until the batch has deleted the
// file and itself, how many console hosts ran beside it, and whether every run removed both
// files. (CPU is not printed: Wine's GetProcessTimes of another process gave more CPU than
// wall time.)
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/self_removal_batch.h"

namespace {

struct Figures {
    double ms = 0;
    int consoles = 0;
    bool removed = false;
};

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One run: how = 0 WinExec, 1 CREATE_NO_WINDOW, 2 DETACHED_PROCESS.
Figures run_once(const std::string& folder, int how) {
    const std::string victim = folder + "\\victim.exe", batch_name = "killself.bat";
    HANDLE file = CreateFileA(victim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "MZ", 2, &written, nullptr);
    CloseHandle(file);
    const std::string batch = (how == 0 ? "" : "@echo off\r\n") + tsj::self_removal_batch(victim);
    file = CreateFileA((folder + "\\" + batch_name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       0, nullptr);
    WriteFile(file, batch.data(), DWORD(batch.size()), &written, nullptr);
    CloseHandle(file);
    SetCurrentDirectoryA(folder.c_str());

    std::map<DWORD, HANDLE> watched;
    int consoles = 0;
    const auto look = [&]() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot, &entry); more;
             more = Process32Next(snapshot, &entry)) {
            const std::string name = lower(entry.szExeFile);
            if ((name == "cmd.exe" || name == "conhost.exe" || name == "ping.exe") &&
                !watched.count(entry.th32ProcessID)) {
                watched[entry.th32ProcessID] =
                    OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
                if (name == "conhost.exe") ++consoles;
            }
        }
        CloseHandle(snapshot);
    };
    // Whatever runs already (the test's own shells) is no part of the run.
    look();
    for (auto& w : watched) CloseHandle(w.second), w.second = nullptr;
    consoles = 0;

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (how == 0) {
        WinExec(batch_name.c_str(), SW_HIDE);
    } else {
        char system[MAX_PATH];
        GetSystemDirectoryA(system, MAX_PATH);
        const std::string cmd = std::string(system) + "\\cmd.exe";
        std::string line = "cmd.exe /c \"" + batch_name + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(cmd.c_str(), &line[0], nullptr, nullptr, FALSE,
                           how == 1 ? CREATE_NO_WINDOW : DETACHED_PROCESS, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    for (int i = 0; i < 20000 && (exists(batch_name) || exists(victim)); ++i) {
        look();
        Sleep(1);
    }
    QueryPerformanceCounter(&end);
    Figures f;
    f.ms = double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
    f.removed = !exists(batch_name) && !exists(victim);
    f.consoles = consoles;
    for (auto& w : watched)
        if (w.second) CloseHandle(w.second);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The updater is a GUI program without a console: a batch it starts gets one of its own
    // unless told otherwise. Output goes on through the handle the caller redirected.
    FreeConsole();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "tsj-batch-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    const char* names[] = {"WinExec, SW_HIDE (today)", "CreateProcess, CREATE_NO_WINDOW, @echo off",
                           "CreateProcess, DETACHED_PROCESS, @echo off"};
    for (int how = 0; how < 3; ++how) {
        std::vector<double> ms;
        int consoles = 0;
        bool all_removed = true;
        for (int i = 0; i < runs; ++i) {
            const Figures f = run_once(folder, how);
            ms.push_back(f.ms);
            consoles += f.consoles;
            all_removed = all_removed && f.removed;
        }
        std::printf("  %-44s %6.0f ms to remove both files, %d console host(s) in %d runs, %s\n",
                    names[how], median(ms), consoles, runs,
                    all_removed ? "every file removed" : "FILES LEFT");
    }
    RemoveDirectoryA(folder.c_str());
    return 0;
}
