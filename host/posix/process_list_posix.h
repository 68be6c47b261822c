// The process table as /proc shows it, for ending a program by its executable's name.
#pragma once

#include "host/host.h"

namespace tsj {

// Whether a process whose executable file name (no folder) is file_name answers to wanted,
// compared without regard to ASCII case. A Linux build usually has no ".exe", so a wanted
// "app.exe" also answers to "app". comm_cut says file_name is the kernel's comm, which keeps
// only the first 15 bytes of the name: then a full 15-byte comm answers to any name that
// begins with it.
bool executable_name_matches(const Text& wanted, const Text& file_name, bool comm_cut);

// The first live process, in /proc's order and other than this one, whose executable
// answers to name; -1 when there is none. Zombies are passed over, since an ended process
// stays in the table until its parent reaps it, and so are kernel threads.
int find_process_by_name(const Text& name);

// Waits, at most limit_ms, until pid has died (gone or a zombie). SIGKILL is delivered
// asynchronously, and a caller that looks again at once must not find the same process.
bool wait_until_ended(int pid, int limit_ms);

}  // namespace tsj
