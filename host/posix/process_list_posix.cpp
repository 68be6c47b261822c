#include "host/posix/process_list_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/decimal.h"
#include "host/posix/fd_posix.h"

namespace tsj {

namespace {

// From the kernel's include/linux/sched.h; not exported to user space.
constexpr unsigned long kKernelThreadFlag = 0x00200000;

// The remover asks about every process on every pass (1000 passes in a row), so the paths
// live on the stack: nothing is allocated per process beyond what the system calls need.
struct ProcPath {
    char text[48];
    ProcPath(int pid, const char* file) {
        std::snprintf(text, sizeof text, "/proc/%d/%s", pid, file);
    }
};

struct ProcessState {
    char state = '?';
    unsigned long flags = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty tpgid flags ...". comm may hold
// blanks and ')' itself, so the fields are counted from the last ')'. stat is scratch.
bool read_state(const char* stat_path, ProcessState& out, Text& stat) {
    if (!read_whole_file(stat_path, stat)) return false;
    // memrchr rather than rfind: libstdc++'s rfind weighs one byte at a time, and this line
    // is read for every process on every pass.
    const void* last = memrchr(stat.data(), ')', stat.size());
    if (!last) return false;
    const std::size_t close = std::size_t(static_cast<const char*>(last) - stat.data());
    if (close + 2 >= stat.size()) return false;
    out.state = stat[close + 2];
    const char* p = stat.c_str() + close + 2;
    for (int field = 0; field < 6 && *p; ++field) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    std::uint64_t flags = 0;
    read_decimal(std::string_view(p, std::strcspn(p, " ")), ULONG_MAX, &flags);
    out.flags = static_cast<unsigned long>(flags);
    return true;
}

// The file name of the executable as the exe link (relative to /proc) names it; false when
// the link cannot be read (another user's process, a kernel thread).
bool executable_file_name(int proc, const char* link, Text& name) {
    char target[4096];
    const ssize_t length = readlinkat(proc, link, target, sizeof target);
    if (length <= 0 || std::size_t(length) >= sizeof target) return false;
    std::size_t end = std::size_t(length);
    // A running program whose file was deleted or replaced keeps its name this way.
    static const char kDeleted[] = " (deleted)";
    const std::size_t deleted = sizeof kDeleted - 1;
    if (end > deleted && std::memcmp(target + end - deleted, kDeleted, deleted) == 0)
        end -= deleted;
    std::size_t start = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (target[i] == '/') start = i + 1;
    name.assign(target + start, end - start);
    return true;
}

// A write lease on the open file fd, taken and given back at once. The kernel grants it only
// while nobody else has the file open for writing and no process runs it (running a file holds
// it against writers; where the kernel counts readers, it also refuses while anyone else reads
// the file). An open by another process in between breaks the lease and signals the holder:
// SIGURG, which is ignored unless handled, and not SIGIO, whose default ends the process.
bool lease_granted(int fd) {
    if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

// Whether a refused lease means a running program on the file system of device: this process
// runs its own file, so a kernel that counts running programs refuses it. A kernel or file
// system that grants it, or refuses it for another reason (leases unsupported, the file not
// ours), proves nothing, and then every pass walks /proc. Asked once per device.
bool leases_see_programs(dev_t device) {
    static dev_t asked = 0;
    static bool seen = false, answer = false;
    if (seen && asked == device) return answer;
    Fd own(open("/proc/self/exe", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat file;
    answer = own.get() >= 0 && fstat(own.get(), &file) == 0 && file.st_dev == device &&
             !lease_granted(own.get()) && errno == EAGAIN;
    asked = device;
    seen = true;
    return answer;
}

// True only when no process runs the regular file wanted (found at path) at this instant, told
// by one lease on it instead of a walk of every process: the ending step asks 1000 times in a
// row, and a walk costs a look at each process. False whenever the lease says nothing sure.
bool run_by_none(const Text& path, const struct stat& wanted) {
    if (!S_ISREG(wanted.st_mode) || !leases_see_programs(wanted.st_dev)) return false;
    // Non-blocking, so that a lease another program holds is not waited for.
    Fd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened;
    return file.get() >= 0 && fstat(file.get(), &opened) == 0 && opened.st_dev == wanted.st_dev &&
           opened.st_ino == wanted.st_ino && lease_granted(file.get());
}

// The threads of pid other than its main one, by id, from /proc/PID/task; none for a process
// of one thread, told by the folder's link count (two plus one for each thread) without
// reading it: kernel threads and zombies, whose exe links fail like a lost main thread's, are
// asked on every pass and must cost no more than that look.
template <typename Visit>
bool any_other_thread(int proc, int pid, Visit visit) {
    char tasks[32];
    std::snprintf(tasks, sizeof tasks, "%d/task", pid);
    struct stat folder;
    if (fstatat(proc, tasks, &folder, 0) != 0 || folder.st_nlink <= 3) return false;
    Dir list(fdopendir(openat(proc, tasks, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!list.get()) return false;
    while (dirent* entry = readdir(list.get())) {
        std::uint64_t tid = 0;
        if (read_decimal(entry->d_name, INT_MAX, &tid) && int(tid) != pid && visit(int(tid)))
            return true;
    }
    return false;
}

// The exe link, relative to /proc, that names the executable pid runs, with that file's
// identity in running. A process whose main thread has exited while another thread runs keeps
// running its file, but its own link then reads as missing: a live thread's link names it.
bool executable_link(int proc, int pid, char (&link)[48], struct stat& running) {
    std::snprintf(link, sizeof link, "%d/exe", pid);
    if (fstatat(proc, link, &running, 0) == 0) return true;
    if (errno != ENOENT) return false;
    return any_other_thread(proc, pid, [&](int tid) {
        std::snprintf(link, sizeof link, "%d/task/%d/exe", pid, tid);
        return fstatat(proc, link, &running, 0) == 0;
    });
}

// The file name that the exe link of a process running the file at path gives: the kernel
// names the file itself, so for a symbolic link at path, that of the file it leads to.
Text running_file_name(const Text& path) {
    Text file = path;
    struct stat entry;
    if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved) file = resolved;
        std::free(resolved);
    }
    const std::size_t slash = file.rfind('/');
    return slash == Text::npos ? file : file.substr(slash + 1);
}

}  // namespace

namespace {

// The live processes other than this one whose executable is the file at path, in /proc's
// order, at most most of them. The remover's passes walk the table 1000 times in a row, and
// each process is asked one thing afresh: one stat of its executable link, which fails for
// zombies (their memory is gone), exiting processes and kernel threads alike. No verdict is
// kept from one walk to the next, because on Linux a process found to run another file can
// still become the target: a launcher forks, and its child, seen before its exec, runs the
// launcher's file until it execs the target. Reading /proc/PID/stat for every process, as the
// walk once did, cost three times as much; and no walk at all is needed while the kernel says,
// by a lease, that no process runs the file.
std::vector<int> walk_processes_by_executable(const Text& path, std::size_t most) {
    std::vector<int> found;
    struct stat wanted;
    if (path.empty() || stat(path.c_str(), &wanted) != 0 || run_by_none(path, wanted)) return found;
    const Text wanted_name = running_file_name(path);
    Dir list(opendir("/proc"));
    if (!list.get()) return found;
    const int proc = dirfd(list.get());
    const int self = int(getpid());
    Text file_name;
    while (found.size() < most) {
        dirent* entry = readdir(list.get());
        if (!entry) break;
        std::uint64_t pid = 0;
        if (!read_decimal(entry->d_name, INT_MAX, &pid) || pid == 0 || int(pid) == self) continue;
        char exe[48];
        struct stat running;
        if (!executable_link(proc, int(pid), exe, running) || running.st_dev != wanted.st_dev ||
            running.st_ino != wanted.st_ino)
            continue;
        // The same file under the target's own name: a hard link of another name runs as
        // another program.
        if (executable_file_name(proc, exe, file_name) && file_name == wanted_name)
            found.push_back(int(pid));
    }
    return found;
}

}  // namespace

int find_process_by_executable(const Text& path) {
    const std::vector<int> found = walk_processes_by_executable(path, 1);
    return found.empty() ? -1 : found[0];
}

std::vector<int> find_processes_by_executable(const Text& path) {
    return walk_processes_by_executable(path, std::size_t(-1));
}

namespace {

bool is_dead(char state) { return state == 'Z' || state == 'X'; }

// Gone, or no thread of it alive: a main thread that has exited is a zombie while the others
// run on.
bool has_ended(int proc, int pid, Text& stat) {
    ProcessState state;
    if (!read_state(ProcPath(pid, "stat").text, state, stat)) return true;
    if (!is_dead(state.state)) return false;
    return !any_other_thread(proc, pid, [&](int tid) {
        char task[64];
        std::snprintf(task, sizeof task, "/proc/%d/task/%d/stat", pid, tid);
        ProcessState thread;
        return read_state(task, thread, stat) && !is_dead(thread.state);
    });
}

}  // namespace

bool wait_until_ended(int pid, int limit_ms) {
    Text stat;
    const Fd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int waited = 0;; ++waited) {
        if (has_ended(proc.get(), pid, stat)) return true;
        if (waited >= limit_ms) return false;
        const timespec one_ms = {0, 1000000};
        nanosleep(&one_ms, nullptr);
    }
}

}  // namespace tsj
