// The POSIX host's close request: SIGTERM, which a program may catch to save its work and
// exit, as it does when the session ends.
#include "host/posix/host_posix.h"

#include <signal.h>
#include <time.h>

#include "host/posix/path_mapping_posix.h"
#include "host/posix/process_list_posix.h"

namespace tsj {

namespace {

unsigned long now_ms() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(now.tv_sec) * 1000ul +
           static_cast<unsigned long>(now.tv_nsec / 1000000);
}

}  // namespace

CloseOutcome PosixHost::ask_to_close(const Text& path, unsigned long wait_ms) {
    reap_children();
    CloseOutcome outcome;
    std::vector<int> asked;
    for (int pid : find_processes_by_executable(to_posix_path(path)))
        if (kill(pid, SIGTERM) == 0) asked.push_back(pid);
    outcome.asked = static_cast<int>(asked.size());
    // They end side by side, so one deadline serves all, waited for one after another.
    const unsigned long start = now_ms();
    for (int pid : asked) {
        const unsigned long elapsed = now_ms() - start;
        const unsigned long left = elapsed < wait_ms ? wait_ms - elapsed : 0;
        if (wait_until_ended(pid, static_cast<int>(left))) ++outcome.closed;
    }
    reap_children();
    return outcome;
}

}  // namespace tsj
