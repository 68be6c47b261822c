#include "host/posix/process_list_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tsj {

namespace {

// From the kernel's include/linux/sched.h; not exported to user space.
constexpr unsigned long kKernelThreadFlag = 0x00200000;
constexpr std::size_t kCommLength = 15;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_ignoring_case(const Text& a, const Text& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool read_small_file(const Text& path, Text& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, std::size_t(got));
    }
    close(fd);
    return true;
}

struct ProcessState {
    char state = '?';
    unsigned long flags = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty tpgid flags ...". comm may hold
// blanks and ')' itself, so the fields are counted from the last ')'.
bool read_state(int pid, ProcessState& out) {
    Text stat;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    const std::size_t close = stat.rfind(')');
    if (close == Text::npos || close + 2 >= stat.size()) return false;
    out.state = stat[close + 2];
    const char* p = stat.c_str() + close + 2;
    for (int field = 0; field < 6 && *p; ++field) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    out.flags = std::strtoul(p, nullptr, 10);
    return true;
}

// The file name of the process's executable, or its comm when the executable link cannot be
// read (comm_cut is then set).
bool executable_file_name(int pid, Text& name, bool& comm_cut) {
    const Text dir = "/proc/" + std::to_string(pid);
    char target[4096];
    const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target);
    if (length > 0 && std::size_t(length) < sizeof target) {
        Text path(target, std::size_t(length));
        // A running program whose file was deleted or replaced keeps its name this way.
        const Text deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        name = path.substr(path.rfind('/') + 1);
        comm_cut = false;
        return true;
    }
    if (!read_small_file(dir + "/comm", name)) return false;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    comm_cut = true;
    return true;
}

}  // namespace

bool executable_name_matches(const Text& wanted, const Text& file_name, bool comm_cut) {
    if (wanted.empty() || file_name.empty()) return false;
    Text candidates[2] = {wanted, Text()};
    const Text suffix = ".exe";
    if (wanted.size() > suffix.size() &&
        same_ignoring_case(wanted.substr(wanted.size() - suffix.size()), suffix))
        candidates[1] = wanted.substr(0, wanted.size() - suffix.size());
    for (const Text& candidate : candidates) {
        if (candidate.empty()) continue;
        if (same_ignoring_case(candidate, file_name)) return true;
        if (comm_cut && file_name.size() == kCommLength && candidate.size() > kCommLength &&
            same_ignoring_case(candidate.substr(0, kCommLength), file_name))
            return true;
    }
    return false;
}

int find_process_by_name(const Text& name) {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    const int self = int(getpid());
    int found = -1;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        ProcessState state;
        if (!read_state(int(pid), state)) continue;
        if (state.state == 'Z' || state.state == 'X' || (state.flags & kKernelThreadFlag)) continue;
        Text file_name;
        bool comm_cut = false;
        if (!executable_file_name(int(pid), file_name, comm_cut)) continue;
        if (executable_name_matches(name, file_name, comm_cut)) {
            found = int(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

bool wait_until_ended(int pid, int limit_ms) {
    for (int waited = 0;; ++waited) {
        ProcessState state;
        if (!read_state(pid, state) || state.state == 'Z' || state.state == 'X') return true;
        if (waited >= limit_ms) return false;
        const timespec one_ms = {0, 1000000};
        nanosleep(&one_ms, nullptr);
    }
}

}  // namespace tsj
