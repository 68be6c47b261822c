#include "host/posix/spawn_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tsj {

int spawn_program(const std::vector<Text>& argv, bool hidden, int error_fd, int output_fd,
                  int input_fd) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const Text& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (hidden) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (error_fd >= 0) posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed exec as its result, so a missing program is
    // known here and not only as an exit status of 127 later.
    const int rc = argv[0].find('/') == Text::npos
                       ? ENOENT
                       : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? int(pid) : -1;
}

int wait_for_child(int pid) {
    int status = 0;
    pid_t rc;
    do rc = waitpid(pid, &status, 0);
    while (rc < 0 && errno == EINTR);
    return rc == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool reap_if_ended(int pid) {
    int status = 0;
    pid_t rc;
    do rc = waitpid(pid, &status, WNOHANG);
    while (rc < 0 && errno == EINTR);
    // 0 means still running. An error such as ECHILD counts as ended, so a caller does not keep a
    // pid it can never reap.
    return rc != 0;
}

Text find_program(const Text& program, const char* folders) {
    if (!folders || program.empty() || program.find('/') != Text::npos) return Text();
    const Text dirs = folders;
    for (std::size_t start = 0;;) {
        const std::size_t colon = dirs.find(':', start);
        const Text dir = dirs.substr(start, colon == Text::npos ? Text::npos : colon - start);
        if (!dir.empty() && dir[0] == '/') {
            Text candidate = dir + "/" + program;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == Text::npos) return Text();
        start = colon + 1;
    }
}

Text find_system_program(const Text& program) {
    return find_program(program, kSystemProgramFolders);
}

}  // namespace tsj
