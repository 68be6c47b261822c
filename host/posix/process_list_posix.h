// The process table as /proc shows it, for ending a program by its executable.
#pragma once

#include <vector>

#include "host/host.h"

namespace tsj {

// The first live process, in /proc's order and other than this one, whose executable is the
// file at path (a POSIX path) by identity: device and inode of /proc/PID/exe, or of a live
// thread's link once the main thread has exited, and the name that link gives, which for a
// symbolic link at path is the name of the file it leads to. -1 when there is none or path
// does not exist. Zombies are passed over, since an ended process stays in the table until
// its parent reaps it, and so are kernel threads; a process none of whose executable links
// can be read (another user's) is never found.
int find_process_by_executable(const Text& path);

// Every such process, in the same order.
std::vector<int> find_processes_by_executable(const Text& path);

// Waits, at most limit_ms, until pid has died (gone, or a zombie with no thread left
// running). SIGKILL is delivered asynchronously, and a caller that looks again at once must
// not find the same process.
bool wait_until_ended(int pid, int limit_ms);

}  // namespace tsj
