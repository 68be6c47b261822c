// The replacement stage's last step, remove_files with 1000 passes for a program that is not
// running, timed against the same system calls made bare. The user waits through all of it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/remover/bare_pass.h"
#include "job/file_remover.h"

#ifdef _WIN32
#include <windows.h>

#include "host/win32/host_win32.h"
using PlatformHost = tsj::Win32Host;
static const char kPlatform[] = "win32";
static unsigned long own_id() { return GetCurrentProcessId(); }
#else
#include <unistd.h>

#include "host/posix/host_posix.h"
using PlatformHost = tsj::PosixHost;
static const char kPlatform[] = "posix";
static unsigned long own_id() { return static_cast<unsigned long>(getpid()); }
#endif

namespace {

constexpr int kPasses = 1000;  // what the replacement stage asks for
constexpr int kRepetitions = 7;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

}  // namespace

int main() {
    PlatformHost host;
    const tsj::Text name = "tsjbench_nothing_" + std::to_string(own_id()) + ".exe";
    const tsj::Text path = host.run_directory() + "\\" + name;
    if (tsj_bench::bare_pass(name.c_str())) {
        std::fprintf(stderr, "a process answers to %s; nothing to time\n", name.c_str());
        return 1;
    }
    std::vector<double> ours, bare;
    // The two take turns going first, so that neither always meets the other's after-effects
    // or a machine that has just got busier.
    for (int turn = 0; turn < 2 * kRepetitions; ++turn) {
        if ((turn % 2 == 0) == (turn / 2 % 2 == 0)) {
            // The remover only ends processes for a file that exists, and deletes it at the end.
            if (!host.write_file(path, "MZ")) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            const Clock::time_point start = Clock::now();
            tsj::remove_files(host, {path}, true, kPasses);
            ours.push_back(ms_since(start));
            if (host.file_exists(path)) {
                std::fprintf(stderr, "remove_files left %s behind\n", path.c_str());
                return 1;
            }
        } else {
            const Clock::time_point start = Clock::now();
            for (int pass = 0; pass < kPasses; ++pass) tsj_bench::bare_pass(name.c_str());
            bare.push_back(ms_since(start));
        }
    }
    const double ours_ms = median(ours), bare_ms = median(bare);
    std::printf("%s remove_files, %d passes, nothing to end (median of %d): ours %.1f ms, bare %.1f ms, "
                "ours/bare %.3f\n",
                kPlatform, kPasses, kRepetitions, ours_ms, bare_ms, ours_ms / bare_ms);
    // On a shared machine the fastest run is the one least disturbed by others.
    const double ours_min = *std::min_element(ours.begin(), ours.end()),
                 bare_min = *std::min_element(bare.begin(), bare.end());
    std::printf("%s fastest of %d: ours %.1f ms, bare %.1f ms, ours/bare %.3f\n", kPlatform, kRepetitions,
                ours_min, bare_min, ours_min / bare_min);
    return 0;
}
