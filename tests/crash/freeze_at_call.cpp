// Runs a program under ptrace and stops it at the entry of its Nth call that changes a file on
// disk, so that a test can kill it there; or lists those calls of a whole run in order.
//
//     freeze_at_call --list FILE -- program args...
//     freeze_at_call --freeze N --report FILE -- program args...
//
// Only the program's own threads are counted; the programs it starts (a message box tool, the
// new build) are traced too, because the seccomp filter is inherited and a filtered call
// without a tracer fails, but they run on untouched. With --freeze, the report file gets one
// line "frozen <pid> <n> <call> <path>" once the program is held at that call's entry; the
// tracer then waits for the program to be killed. Every traced process is killed when the
// tracer ends (PTRACE_O_EXITKILL), so nothing runs on with a filter and no tracer.
//
// A seccomp filter picks the calls in the kernel, openat by its flags too: a plain ptrace stop
// at every call makes the updater's thousand passes over /proc take minutes instead of
// seconds. x86_64 Linux only.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

struct Call {
    int nr;
    const char* name;
};

// Calls that change what is on disk. write and fsync count only on a regular file, which the
// filter cannot see: the tracer looks at the descriptor.
const Call kCalls[] = {
    {SYS_rename, "rename"},       {SYS_renameat, "renameat"},
    {SYS_renameat2, "renameat2"}, {SYS_unlink, "unlink"},
    {SYS_unlinkat, "unlinkat"},   {SYS_rmdir, "rmdir"},
    {SYS_mkdir, "mkdir"},         {SYS_mkdirat, "mkdirat"},
    {SYS_creat, "creat"},         {SYS_truncate, "truncate"},
    {SYS_ftruncate, "ftruncate"}, {SYS_fallocate, "fallocate"},
    {SYS_chmod, "chmod"},         {SYS_fchmod, "fchmod"},
    {SYS_fchmodat, "fchmodat"},   {SYS_link, "link"},
    {SYS_linkat, "linkat"},       {SYS_symlink, "symlink"},
    {SYS_symlinkat, "symlinkat"}, {SYS_write, "write"},
    {SYS_pwrite64, "pwrite64"},   {SYS_writev, "writev"},
    {SYS_pwritev, "pwritev"},     {SYS_fsync, "fsync"},
    {SYS_fdatasync, "fdatasync"}, {SYS_sync_file_range, "sync_file_range"},
};
constexpr unsigned kOpenFlagsThatWrite = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

const char* name_of(long nr) {
    if (nr == SYS_open) return "open";
    if (nr == SYS_openat) return "openat";
    for (const Call& call : kCalls)
        if (call.nr == nr) return call.name;
    return "?";
}

void install_filter() {
    sock_filter program[128];
    unsigned n = 0;
    auto add = [&](sock_filter f) { program[n++] = f; };
    const unsigned kArch = offsetof(seccomp_data, arch), kNr = offsetof(seccomp_data, nr);
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr));
    // open and openat: traced only when their flags write (the low word holds them).
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 3));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kOpenFlagsThatWrite, 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kOpenFlagsThatWrite, 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr));
    for (const Call& call : kCalls) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call.nr), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog = {static_cast<unsigned short>(n), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        std::perror("seccomp");
        _exit(127);
    }
}

std::string read_string(pid_t pid, unsigned long address) {
    if (!address) return std::string();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/mem", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    char buffer[4096];
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, off_t(address));
    close(fd);
    if (got <= 0) return "?";
    buffer[got] = 0;
    return buffer;
}

std::string fd_target(pid_t pid, long fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%ld", pid, fd);
    const ssize_t got = readlink(link, target, sizeof target - 1);
    if (got <= 0) return std::string();
    return std::string(target, std::size_t(got));
}

// The file a call changes, or empty for a write or sync that reaches no file on disk.
std::string describe(pid_t pid, const user_regs_struct& r) {
    const long nr = long(r.orig_rax);
    const unsigned long a[] = {r.rdi, r.rsi, r.rdx, r.r10, r.r8};
    switch (nr) {
        case SYS_rename:
        case SYS_link:
        case SYS_symlink:
            return read_string(pid, a[0]) + " -> " + read_string(pid, a[1]);
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_linkat:
            return read_string(pid, a[1]) + " -> " + read_string(pid, a[3]);
        case SYS_symlinkat:
            return read_string(pid, a[0]) + " -> " + read_string(pid, a[2]);
        case SYS_unlinkat:
        case SYS_mkdirat:
        case SYS_fchmodat:
        case SYS_openat:
            return read_string(pid, a[1]);
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
        case SYS_fsync:
        case SYS_fdatasync:
        case SYS_sync_file_range:
        case SYS_ftruncate:
        case SYS_fallocate:
        case SYS_fchmod: {
            const std::string target = fd_target(pid, long(a[0]));
            return target.empty() || target[0] != '/' ? std::string() : target;
        }
        default:
            return read_string(pid, a[0]);
    }
}

pid_t thread_group_of(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", tid);
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    pid_t tgid = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Tgid: %d", &tgid) == 1) break;
    std::fclose(f);
    return tgid;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: freeze_at_call (--list FILE | --freeze N --report FILE) -- program args...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* list_path = nullptr;
    const char* report_path = nullptr;
    long freeze_at = 0;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--list") && i + 1 < argc)
            list_path = argv[++i];
        else if (!std::strcmp(argv[i], "--report") && i + 1 < argc)
            report_path = argv[++i];
        else if (!std::strcmp(argv[i], "--freeze") && i + 1 < argc)
            freeze_at = std::atol(argv[++i]);
        else
            return usage();
    }
    if (i + 1 >= argc || (!list_path && !(freeze_at > 0 && report_path))) return usage();
    char** program = argv + i + 1;

    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        install_filter();
        execvp(program[0], program);
        std::perror("exec");
        _exit(127);
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 127;
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
               PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);

    FILE* list = list_path ? std::fopen(list_path, "w") : nullptr;
    std::set<pid_t> known = {child};
    long count = 0;
    int exit_code = 127;
    for (;;) {
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            known.erase(pid);
            if (pid == child) {
                exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        const int event = status >> 16;
        int deliver = 0;
        if (event == PTRACE_EVENT_SECCOMP && thread_group_of(pid) == child) {
            user_regs_struct regs;
            ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            const std::string what = describe(pid, regs);
            if (!what.empty()) {
                ++count;
                if (list)
                    std::fprintf(list, "%ld\t%s\t%s\n", count, name_of(long(regs.orig_rax)),
                                 what.c_str());
                if (count == freeze_at) {
                    // Held at the entry: the call has not happened, and will not once it is killed.
                    FILE* report = std::fopen(report_path, "w");
                    if (report) {
                        std::fprintf(report, "frozen %d %ld %s %s\n", child, count,
                                     name_of(long(regs.orig_rax)), what.c_str());
                        std::fclose(report);
                    }
                    continue;
                }
            }
        } else if (event == 0 && WSTOPSIG(status) != SIGSTOP) {
            deliver = WSTOPSIG(status);
        } else if (event == 0 && known.count(pid)) {
            deliver = SIGSTOP;
        }
        // A new task's first stop is its attach SIGSTOP, which is not passed on.
        known.insert(pid);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(deliver)));
    }
    if (list) std::fclose(list);
    return exit_code;
}
