// The POSIX host's processes: the ones it ends, the ones it starts and reaps.
#include "host/posix/host_posix.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "host/posix/command_line_posix.h"
#include "host/posix/path_mapping_posix.h"
#include "host/posix/process_list_posix.h"
#include "host/posix/spawn_posix.h"

namespace tsj {

namespace {

// How often started_program_ended looks: short beside a wait of a tenth of a second.
constexpr unsigned long kWatchStepMs = 5;

}  // namespace

bool PosixHost::terminate_process(const Text& path) {
    reap_children();
    if (path.empty()) return false;
    const int pid = find_process_by_executable(to_posix_path(path));
    if (pid < 0 || kill(pid, SIGKILL) != 0) return false;
    wait_until_ended(pid, static_cast<int>(kTerminateWaitMs));
    reap_children();
    return true;
}

bool PosixHost::run_program(const Text& command_line) {
    reap_children();
    std::vector<Text> argv = split_command_line(command_line);
    if (argv.empty() || argv[0].empty()) return false;
    argv[0] = to_posix_path(argv[0]);
    if (argv[0].find('/') == Text::npos) argv[0] = find_program(argv[0], std::getenv("PATH"));
    const int pid = spawn_program(argv, false);
    if (pid < 0) return false;
    // The one started earlier is reaped with the others from now on.
    if (started_ >= 0 && !started_ended_) children_.push_back(started_);
    started_ = pid;
    started_ended_ = false;
    return true;
}

// Not among children_, so that reap_children never takes its exit status first.
bool PosixHost::started_program_ended(unsigned long wait_ms, unsigned long* exit_code) {
    if (started_ < 0) return false;
    for (unsigned long waited = 0; !started_ended_; waited += kWatchStepMs) {
        int status = 0;
        const pid_t rc = waitpid(started_, &status, WNOHANG);
        if (rc == started_) {
            started_ended_ = true;
            started_code_ = WIFSIGNALED(status) ? 128u + unsigned(WTERMSIG(status))
                                                : unsigned(WEXITSTATUS(status));
        } else if ((rc < 0 && errno != EINTR) || waited >= wait_ms) {
            return false;
        } else {
            const timespec step = {0, long(kWatchStepMs) * 1000000L};
            nanosleep(&step, nullptr);
        }
    }
    *exit_code = started_code_;
    return true;
}

void PosixHost::pause(unsigned long ms) {
    timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// rm gets the path as an argument of its own, so no character in it is interpreted.
bool PosixHost::start_delete_process(const Text& path) {
    reap_children();
    const int pid = spawn_program({find_system_program("rm"), "--", to_posix_path(path)}, true);
    if (pid < 0) return false;
    children_.push_back(pid);
    return true;
}

void PosixHost::shell_execute(const Text& target) {
    reap_children();
    if (target.empty()) return;
    const int pid = spawn_program({find_system_program("xdg-open"), target}, false);
    if (pid >= 0) children_.push_back(pid);
}

void PosixHost::reap_children() {
    std::vector<int> running;
    for (int pid : children_)
        if (!reap_if_ended(pid)) running.push_back(pid);
    children_.swap(running);
}

}  // namespace tsj
