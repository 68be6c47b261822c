// The replacement stage's last step, remove_files with 1000 passes, timed in one run against
// the same step as it was when every pass walked the whole process table the costly way, and
// against the bare enumeration loop (Linux: list /proc, read each process's state and
// executable link; Windows: the window lookup and a toolhelp snapshot). The user waits
// through all of it.
//   tsj_bench_remover [idle processes to start [repetitions]]
// Two machines are timed: one where nothing answers to the target's name, and one where a
// program of its name runs from another folder (and, on Windows, one owns a window titled
// like it), which the ending step must look at and leave running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/remover/bare_pass.h"
#include "bench/remover/before_pass.h"
#include "bench/remover/idle_processes.h"
#include "job/file_remover.h"

#ifdef _WIN32
#include <windows.h>

#include "host/win32/host_win32.h"
using PlatformHost = tsj::Win32Host;
static const char kPlatform[] = "win32";
static const char kSeparator[] = "\\";
// Under Wine a pass costs some 10 ms for a prefix of ten processes and grows with each one (and
// with each window that the title lookup reads), so a few idle ones and five repetitions keep
// the five timings of 1000 passes within minutes.
static const int kDefaultIdle = 10;
static const int kDefaultRepetitions = 5;
static unsigned long own_id() { return GetCurrentProcessId(); }
#else
#include <unistd.h>

#include "host/posix/host_posix.h"
using PlatformHost = tsj::PosixHost;
static const char kPlatform[] = "posix";
static const char kSeparator[] = "/";
static const int kDefaultIdle = 100;  // beside what already runs on the machine
static const int kDefaultRepetitions = 7;
static unsigned long own_id() { return static_cast<unsigned long>(getpid()); }
#endif

namespace {

constexpr int kPasses = 1000;  // what the replacement stage asks for
int g_repetitions = kDefaultRepetitions;
// The remover's delete attempts, as remove_files makes them.
constexpr int kDeleteAttempts = 100;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

double fastest(const std::vector<double>& figures) {
    return *std::min_element(figures.begin(), figures.end());
}

// remove_files for one entry as it was then: the same checks, deletes and process_events
// around the passes, and each pass as the host then made it.
void remove_file_before(tsj::Host& host, const tsj::Text& path, int count) {
    if (!host.file_exists(path)) return;
    for (int pass = 0; pass < count; ++pass) {
        tsj_bench::terminate_before(path);
        host.process_events();
    }
    for (int attempt = 0; attempt < kDeleteAttempts && !host.delete_file(path); ++attempt)
        host.process_events();
    host.process_events();
}

struct Contestant {
    const char* name;
    std::function<bool()> run;  // false when the run went wrong: the figures would lie
    std::vector<double> ms;
};

// Every contestant once per repetition, and each repetition starts with the next one, so
// that none always meets another's after-effects or a machine that has just got busier.
bool time_in_turns(std::vector<Contestant>& contestants) {
    for (int repetition = 0; repetition < g_repetitions; ++repetition) {
        for (std::size_t i = 0; i < contestants.size(); ++i) {
            Contestant& c = contestants[(repetition + i) % contestants.size()];
            const Clock::time_point start = Clock::now();
            if (!c.run()) return false;
            c.ms.push_back(ms_since(start));
        }
    }
    return true;
}

void print_figures(const char* machine, const std::vector<Contestant>& contestants, const char* how,
                   double (*figure)(const std::vector<double>&)) {
    std::printf("%s %s, %s of %d:", kPlatform, machine, how, g_repetitions);
    for (const Contestant& c : contestants) std::printf(" %s %.1f ms,", c.name, figure(c.ms));
    // The first is today's remover, the second the one it is held to.
    std::printf(" after/before %.3f", figure(contestants[0].ms) / figure(contestants[1].ms));
    if (contestants.size() > 2)
        std::printf(", after/bare %.3f", figure(contestants[0].ms) / figure(contestants[2].ms));
    std::printf("\n");
}

double median_of(const std::vector<double>& figures) { return median(figures); }

void print_all(const char* machine, const std::vector<Contestant>& contestants) {
    print_figures(machine, contestants, "median", median_of);
    // On a shared machine the fastest run is the one least disturbed by others.
    print_figures(machine, contestants, "fastest", fastest);
}

struct Decoy {
    std::string program;
    std::string window_title;
    tsj_bench::IdleProcess process;
};

bool all_running(const std::vector<Decoy>& decoys) {
    for (const Decoy& d : decoys)
        if (!tsj_bench::still_running(d.process)) return false;
    return true;
}

class Bench {
public:
    explicit Bench(int idle_count) : idle_count_(idle_count) {}
    ~Bench() {
        for (tsj_bench::IdleProcess& p : fillers_) tsj_bench::end_idle(p);
        for (Decoy& d : decoys_) {
            tsj_bench::end_idle(d.process);
            std::remove(d.program.c_str());
        }
        if (!decoy_folder_.empty()) tsj_bench::remove_folder(decoy_folder_);
    }

    int run() {
        if (tsj_bench::bare_pass(name_.c_str())) {
            std::fprintf(stderr, "a process answers to %s; nothing to time\n", name_.c_str());
            return 1;
        }
        const std::string self = tsj_bench::own_executable();
        fillers_.resize(std::size_t(idle_count_));
        for (int i = 0; i < idle_count_; ++i) {
            if (!tsj_bench::start_idle(self, "tsjbench idle " + std::to_string(i),
                                       fillers_[std::size_t(i)])) {
                std::fprintf(stderr, "cannot start idle process %d\n", i);
                return 1;
            }
        }
        char machine[160];
        std::snprintf(
            machine, sizeof machine,
            "%d passes, nothing of the target's name, %d processes (%d idle ones started)", kPasses,
            tsj_bench::processes_running(), idle_count_);
        std::vector<Contestant> nothing = {
            {"after", [this] { return remove_now(); }, {}},
            {"before", [this] { return remove_before(); }, {}},
            {"bare", [this] { return bare(); }, {}},
        };
        if (!time_in_turns(nothing)) return 1;
        print_all(machine, nothing);
        std::fflush(stdout);

        if (!start_decoys()) return 1;
        std::snprintf(machine, sizeof machine, "%d passes, %s", kPasses, decoys_described_.c_str());
        std::vector<Contestant> decoyed = {
            {"after", [this] { return remove_sparing_decoys(&Bench::remove_now, "today's"); }, {}},
            {"before",
             [this] { return remove_sparing_decoys(&Bench::remove_before, "the earlier"); },
             {}},
        };
        if (!time_in_turns(decoyed)) return 1;
        print_all(machine, decoyed);
        return 0;
    }

private:
    // The remover only ends processes for a file that exists, and deletes it at the end.
    bool write_target() {
        if (host_.write_file(path_, "MZ")) return true;
        std::fprintf(stderr, "cannot write %s\n", path_.c_str());
        return false;
    }

    bool deleted_target() {
        if (!host_.file_exists(path_)) return true;
        std::fprintf(stderr, "the remover left %s behind\n", path_.c_str());
        return false;
    }

    bool remove_now() {
        if (!write_target()) return false;
        tsj::remove_files(host_, {path_}, true, kPasses);
        return deleted_target();
    }

    bool remove_before() {
        if (!write_target()) return false;
        remove_file_before(host_, path_, kPasses);
        return deleted_target();
    }

    bool remove_sparing_decoys(bool (Bench::*remove)(), const char* which) {
        if (!(this->*remove)()) return false;
        if (all_running(decoys_)) return true;
        std::fprintf(stderr, "%s remover ended a decoy\n", which);
        return false;
    }

    bool bare() {
        for (int pass = 0; pass < kPasses; ++pass) tsj_bench::bare_pass(name_.c_str());
        return true;
    }

    // Copies of the benchmark in a folder of their own: one under the target's file name, and
    // on Windows one under another name owning a window titled with the target's file name,
    // which is what the ending step's window lookup asks for.
    bool start_decoys() {
        decoy_folder_ =
            host_.run_directory() + kSeparator + "tsjbench_decoys_" + std::to_string(own_id());
        if (!tsj_bench::make_folder(decoy_folder_)) {
            std::fprintf(stderr, "cannot make %s\n", decoy_folder_.c_str());
            decoy_folder_.clear();
            return false;
        }
        decoys_.push_back({decoy_folder_ + kSeparator + name_, "", {}});
        decoys_described_ = "a program of the target's name in another folder";
#ifdef _WIN32
        decoys_.push_back({decoy_folder_ + kSeparator + "titled_" + name_, name_, {}});
        decoys_described_ += " and one with a window titled like it";
#endif
        for (Decoy& d : decoys_) {
            if (!tsj_bench::copy_own_executable(d.program) ||
                !tsj_bench::start_idle(d.program, d.window_title, d.process)) {
                std::fprintf(stderr, "cannot start the decoy %s\n", d.program.c_str());
                return false;
            }
        }
        return true;
    }

    PlatformHost host_;
    const int idle_count_;
    const tsj::Text name_ = "tsjbench_nothing_" + std::to_string(own_id()) + ".exe";
    const tsj::Text path_ = host_.run_directory() + "\\" + name_;
    std::vector<tsj_bench::IdleProcess> fillers_;
    std::vector<Decoy> decoys_;
    std::string decoy_folder_, decoys_described_;
};

}  // namespace

int main(int argc, char** argv) {
    const int idle = tsj_bench::run_idle_mode(argc, argv);
    if (idle >= 0) return idle;
    // The whole-update benchmark's floor, on the machine as it finds it.
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        const Clock::time_point start = Clock::now();
        for (int pass = 0; pass < kPasses; ++pass) tsj_bench::bare_pass("tsjbench_nothing.exe");
        std::printf("%.1f ms for %d bare passes\n", ms_since(start), kPasses);
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultIdle;
    if (argc > 2) g_repetitions = std::max(1, std::atoi(argv[2]));
    return Bench(count).run();
}
