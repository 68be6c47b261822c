// Its helpers too are copies rather than the host's own: shared, a later change to the host
// would move this figure along with the one it is held against.
#include "bench/remover/before_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/posix/path_mapping_posix.h"
#include "host/posix/process_list_posix.h"

namespace tsj_bench {

namespace {

using Text = std::string;

constexpr unsigned long kKernelThreadFlag = 0x00200000;
constexpr int kDeathWaitMs = 1000;

// Forms the path in place, without a heap allocation. Used as a temporary, its text lasts only to
// the end of the calling expression, so the pointer must not be kept.
struct ProcPath {
    char text[48];
    ProcPath(int pid, const char* file) {
        std::snprintf(text, sizeof text, "/proc/%d/%s", pid, file);
    }
};

// Reads in pieces until read gives 0, since /proc files do not report their length beforehand. An
// interrupted read is tried again; any other error ends the loop with what has come so far, so
// true means the file could be opened.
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

// The caller lends the stat text, so that one walk over many processes reuses its storage.
bool read_state(int pid, ProcessState& out, Text& stat) {
    if (!read_small_file(ProcPath(pid, "stat").text, stat)) return false;
    // A program's name may itself hold blanks and parentheses, as in "12 (a) b) S 1", so only the
    // last ')' surely ends it. The state letter stands two places after it.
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

bool executable_file_name(int pid, Text& name) {
    char target[4096];
    const ssize_t length = readlink(ProcPath(pid, "exe").text, target, sizeof target);
    // A link that fills the whole buffer may have been cut short, so it is refused rather than
    // compared.
    if (length <= 0 || std::size_t(length) >= sizeof target) return false;
    std::size_t end = std::size_t(length);
    static const char kDeleted[] = " (deleted)";
    const std::size_t deleted = sizeof kDeleted - 1;
    // The kernel adds this suffix once the running file has been unlinked. "/opt/app (deleted)"
    // has 18 characters; taking off 10 leaves "/opt/app", and the name starts at 5, giving "app".
    if (end > deleted && std::memcmp(target + end - deleted, kDeleted, deleted) == 0)
        end -= deleted;
    std::size_t start = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (target[i] == '/') start = i + 1;
    name.assign(target + start, end - start);
    return true;
}

// Gives the first matching pid, or -1 when the path is empty, the file does not exist or nothing
// runs it. The name is compared first, which spares a stat for most processes.
int find_process_by_executable(const Text& path) {
    struct stat wanted;
    if (path.empty() || stat(path.c_str(), &wanted) != 0) return -1;
    const std::size_t slash = path.rfind('/');
    const Text wanted_name = slash == Text::npos ? path : path.substr(slash + 1);
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    const int self = int(getpid());
    int found = -1;
    Text stat_line, file_name;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        ProcessState state;
        if (!read_state(int(pid), state, stat_line)) continue;
        // A zombie has already ended and keeps its entry only until its parent reaps it, so there
        // is nothing left to kill.
        if (state.state == 'Z' || state.state == 'X' || (state.flags & kKernelThreadFlag)) continue;
        if (!executable_file_name(int(pid), file_name) || file_name != wanted_name) continue;
        struct stat running;
        // Device and inode together identify the file itself: a program of the same name in
        // another folder is not taken for the target.
        if (stat(ProcPath(int(pid), "exe").text, &running) == 0 &&
            running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino) {
            found = int(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

// The host then also reaped the children it had started; the bench's host starts none.
bool terminate_before(const std::string& path) {
    if (path.empty()) return false;
    const int pid = find_process_by_executable(tsj::to_posix_path(path));
    if (pid < 0 || kill(pid, SIGKILL) != 0) return false;
    // kill returns before the process is gone, so the wait follows it. The wait's outcome does not
    // change the result: true means that the signal was sent.
    tsj::wait_until_ended(pid, kDeathWaitMs);
    return true;
}

}  // namespace tsj_bench
