// A small program for the host tests to start, end and copy:
//   sleep <marker>    writes its pid to marker once running, then sleeps (bounded)
//   stubborn <marker> the same, ignoring SIGTERM
//   forked <marker>   forks, never execs, and each of the two sleeps; the parent's pid goes
//                     to marker, the child's to marker.child
//   worker <marker>   as sleep, but in a second thread, once the main thread has exited
//   stubborn-worker <marker> the same, ignoring SIGTERM
//   args <outfile>    after a pause, writes its arguments after the first two, each
//                     followed by a NUL
//   remove-self <marker> [replacement]
//                     moves replacement over its own file when given, calls
//                     start_self_removal, then writes marker
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/posix/host_posix.h"

namespace {

// Written under another name and renamed, so a reader never sees half a file.
void write_atomically(const std::string& path, const std::string& data) {
    const std::string temp = path + ".part";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    rename(temp.c_str(), path.c_str());
}

// Bounded so that a test that fails before ending it leaves nothing running for long.
void write_pid_and_sleep(const std::string& marker) {
    write_atomically(marker, std::to_string(getpid()));
    sleep(60);
}

void* worker(void* marker) {
    // Once the main thread is gone: then the process's own exe link can no longer be read.
    const std::string path = *static_cast<std::string*>(marker);
    const std::string main_task = "/proc/self/task/" + std::to_string(getpid());
    for (int i = 0; i < 5000 && access(main_task.c_str(), F_OK) == 0; ++i) {
        char state[512] = {};
        FILE* f = fopen((main_task + "/stat").c_str(), "r");
        const bool zombie = f && fgets(state, sizeof state, f) && strstr(state, ") Z ");
        if (f) fclose(f);
        if (zombie) break;
        usleep(1000);
    }
    write_pid_and_sleep(path);
    exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1], out = argv[2];
    if (mode == "stubborn" || mode == "stubborn-worker") signal(SIGTERM, SIG_IGN);
    const bool child = mode == "forked" && fork() == 0;
    if (mode == "sleep" || mode == "stubborn" || mode == "forked") {
        write_pid_and_sleep(child ? out + ".child" : out);
        return 0;
    }
    if (mode == "worker" || mode == "stubborn-worker") {
        static std::string marker = out;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, worker, &marker) != 0) return 3;
        pthread_exit(nullptr);
    }
    // "exit N": ends at once with exit code N, as a new build that fails at start-up.
    if (mode == "exit") return std::atoi(out.c_str());
    if (mode == "args") {
        // Long enough that a caller that did not wait would look before the file exists.
        usleep(300 * 1000);
        std::string data;
        for (int i = 3; i < argc; ++i) data += std::string(argv[i]) + '\0';
        write_atomically(out, data);
        return 0;
    }
    if (mode == "remove-self") {
        tsj::PosixHost host;
        if (argc > 3) {
            char self[4096];
            const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
            if (length <= 0) return 3;
            self[length] = '\0';
            if (rename(argv[3], self) != 0) return 3;
        }
        host.start_self_removal();
        write_atomically(out, "done");
        return 0;
    }
    return 2;
}
