// A small program for the host tests to start, end and copy:
//   sleep <marker>    writes its pid to marker once running, then sleeps (bounded)
//   stubborn <marker> the same, ignoring SIGTERM
//   forked <marker>   forks, never execs, and each of the two sleeps; the parent's pid goes
//                     to marker, the child's to marker.child
//   args <outfile>    after a pause, writes its arguments after the first two, each
//                     followed by a NUL
//   remove-self <marker> [replacement]
//                     moves replacement over its own file when given, calls
//                     start_self_removal, then writes marker
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1], out = argv[2];
    if (mode == "stubborn") signal(SIGTERM, SIG_IGN);
    const bool child = mode == "forked" && fork() == 0;
    if (mode == "sleep" || mode == "stubborn" || mode == "forked") {
        write_atomically(child ? out + ".child" : out, std::to_string(getpid()));
        // Bounded so that a test that fails before ending it leaves nothing running for long.
        sleep(60);
        return 0;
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
