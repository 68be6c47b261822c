#include "bench/remover/idle_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tsj_bench {

namespace {

const char kIdleFlag[] = "--idle";

// A bound on an idle process's life, for the case that both its parent's death signal and
// the benchmark's own ending fail: far longer than the longest benchmark.
constexpr unsigned kIdleLimitSeconds = 3600;

}  // namespace

std::string own_executable() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

bool copy_own_executable(const std::string& path) {
    const int in = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool copied = out >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = write(out, buffer, std::size_t(got)) == got;
    }
    close(in);
    if (out >= 0 && close(out) != 0) copied = false;
    return copied;
}

bool start_idle(const std::string& program, const std::string&, IdleProcess& out) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Set before exec and kept by it: the idle process dies with the benchmark, whatever
        // ends the benchmark.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kIdleFlag),
                              nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    out.id = static_cast<unsigned long>(child);
    return true;
}

bool still_running(const IdleProcess& process) {
    if (process.id == 0) return false;
    siginfo_t info = {};
    // WNOWAIT leaves an ended child to end_idle, which reaps it.
    if (waitid(P_PID, id_t(process.id), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

int processes_running() {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int count = 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        if (std::strtol(entry->d_name, &end, 10) > 0 && *end == '\0') ++count;
    }
    closedir(proc);
    return count;
}

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool remove_folder(const std::string& path) { return rmdir(path.c_str()) == 0; }

void end_idle(IdleProcess& process) {
    if (process.id == 0) return;
    kill(pid_t(process.id), SIGKILL);
    int status = 0;
    waitpid(pid_t(process.id), &status, 0);
    process.id = 0;
}

int run_idle_mode(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kIdleFlag) != 0) return -1;
    for (unsigned left = kIdleLimitSeconds; left > 0;) left = sleep(left);
    return 0;
}

}  // namespace tsj_bench
