// Its helpers too are copies rather than the host's own: shared, a later change to the host
// would move this figure along with the one it is held against.
#include "bench/remover/before_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/posix/process_list_posix.h"

namespace tsj_bench {

namespace {

using Text = std::string;

constexpr unsigned long kKernelThreadFlag = 0x00200000;
constexpr std::size_t kCommLength = 15;
constexpr int kDeathWaitMs = 1000;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_ignoring_case(const char* a, std::size_t a_size, const char* b, std::size_t b_size) {
    if (a_size != b_size) return false;
    for (std::size_t i = 0; i < a_size; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

struct ProcPath {
    char text[48];
    ProcPath(int pid, const char* file) { std::snprintf(text, sizeof text, "/proc/%d/%s", pid, file); }
};

bool read_small_file(const char* path, Text& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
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

bool read_state(int pid, ProcessState& out, Text& stat) {
    if (!read_small_file(ProcPath(pid, "stat").text, stat)) return false;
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
    out.flags = std::strtoul(p, nullptr, 10);
    return true;
}

bool executable_file_name(int pid, Text& name, bool& comm_cut) {
    char target[4096];
    const ssize_t length = readlink(ProcPath(pid, "exe").text, target, sizeof target);
    if (length > 0 && std::size_t(length) < sizeof target) {
        std::size_t end = std::size_t(length);
        static const char kDeleted[] = " (deleted)";
        const std::size_t deleted = sizeof kDeleted - 1;
        if (end > deleted && std::memcmp(target + end - deleted, kDeleted, deleted) == 0) end -= deleted;
        std::size_t start = 0;
        for (std::size_t i = 0; i < end; ++i)
            if (target[i] == '/') start = i + 1;
        name.assign(target + start, end - start);
        comm_cut = false;
        return true;
    }
    if (!read_small_file(ProcPath(pid, "comm").text, name)) return false;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    comm_cut = true;
    return true;
}

bool executable_name_matches(const Text& wanted, const Text& file_name, bool comm_cut) {
    if (wanted.empty() || file_name.empty()) return false;
    static const char kSuffix[] = ".exe";
    const std::size_t suffix = sizeof kSuffix - 1;
    std::size_t candidates[2] = {wanted.size(), 0};
    if (wanted.size() > suffix &&
        same_ignoring_case(wanted.data() + wanted.size() - suffix, suffix, kSuffix, suffix))
        candidates[1] = wanted.size() - suffix;
    for (const std::size_t candidate : candidates) {
        if (candidate == 0) continue;
        if (same_ignoring_case(wanted.data(), candidate, file_name.data(), file_name.size())) return true;
        if (comm_cut && file_name.size() == kCommLength && candidate > kCommLength &&
            same_ignoring_case(wanted.data(), kCommLength, file_name.data(), kCommLength))
            return true;
    }
    return false;
}

int find_process_by_name(const Text& name) {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    const int self = int(getpid());
    int found = -1;
    Text stat, file_name;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        ProcessState state;
        if (!read_state(int(pid), state, stat)) continue;
        if (state.state == 'Z' || state.state == 'X' || (state.flags & kKernelThreadFlag)) continue;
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

}  // namespace

// The host then also reaped the children it had started; the bench's host starts none.
bool terminate_by_name_before(const char* name) {
    if (!name[0]) return false;
    const int pid = find_process_by_name(name);
    if (pid < 0 || kill(pid, SIGKILL) != 0) return false;
    tsj::wait_until_ended(pid, kDeathWaitMs);
    return true;
}

}  // namespace tsj_bench
