// Processes that the benchmark keeps idling while it times: fillers, so that every pass walks
// a process table (and, on Windows, a window list) as long as a busy desktop's, and decoys
// that a pass by name alone would take for the target. The benchmark ends each one by its id;
// one left behind by a crashed benchmark ends with it.
#pragma once

#include <string>

namespace tsj_bench {

struct IdleProcess {
    unsigned long id = 0;
    void* handle = nullptr;  // Windows: the process handle
};

// The benchmark's own executable, as a native path.
std::string own_executable();

// Copies the benchmark's own executable to path (native), so that a decoy runs from a file
// of another name or folder.
bool copy_own_executable(const std::string& path);

// Starts program (the benchmark or a copy of it) in its idle mode, owning a hidden top-level
// window titled window_title where the platform has windows (none when empty).
bool start_idle(const std::string& program, const std::string& window_title, IdleProcess& out);

bool still_running(const IdleProcess& process);

// How many processes the platform's process list holds now (under Wine: the prefix's).
int processes_running();

// An empty folder of the benchmark's (native paths).
bool make_folder(const std::string& path);
bool remove_folder(const std::string& path);

// Ends the process, if it still runs, waits until it is gone and forgets it.
void end_idle(IdleProcess& process);

// The idle side, when argv[1] is the idle mode's flag: runs until the benchmark ends it or
// ends itself; gives the exit code. -1 when argv asks for no idle mode.
int run_idle_mode(int argc, char** argv);

}  // namespace tsj_bench
