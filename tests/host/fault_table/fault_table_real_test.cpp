// The fault table over the real host of this platform: every operation of a whole run failed
// at each call that a job makes (under Wine up to the tenth), and from it on, in a folder of
// the test's own, with a real old build running at the target, a real new build started in
// its place, and a program of the same name in another folder that must never be ended. The
// same invariants as over the fake.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "app/program.h"
#include "job/file_remover.h"
#include "tests/host/fault_table/machine.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_injecting_host.h"
#include "tests/support/fault_table.h"
#include "tests/support/platform_host.h"

namespace tsj::test {
namespace {

const Text kUrl = "http://127.0.0.1/app.exe";
const Text kFeedUrl = "http://127.0.0.1/app.feed";
// The way back's tries come 5 ms apart instead of 100: its minute of tries is 3 s, which is
// still seconds more than the real system needs to let go of an ended program's image.
constexpr unsigned long kPauseDivisor = 20;

Text join(const Text& folder, const Text& name) { return folder + kSeparator + name; }

// A file of the build tree, read once.
const Bytes& built(const char* linux_path) {
    static std::map<Text, Bytes> read;
    const auto found = read.find(linux_path);
    if (found != read.end()) return found->second;
    return read[linux_path] = whole_file(build_tree_path(linux_path));
}
const Bytes& old_build() { return built(TSJ_OLD_BUILD); }
const Bytes& new_build() { return built(TSJ_NEW_BUILD); }
// The feed of the new build, and the public half of the key that signed it.
const Bytes& feed() { return built(TSJ_FEED); }
const Bytes& feed_key() { return built(TSJ_FEED_KEY); }

// The sample application logs its start beside its executable.
bool has_started(const Text& folder) {
    return whole_file(join(folder, "sample_app.log")).find("started") != Text::npos;
}

bool waits_within(int ms, bool (*done)(const Text&), const Text& argument) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done(argument)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done(argument);
}

class RealMachine {
public:
    // Each test has a target name of its own: under Wine the tests of all jobs share one
    // staging folder, and run side by side. What an earlier test process left there under
    // that name would read as this run's leftovers.
    RealMachine(Variant variant, int share)
        : root_(make_scratch_folder()),
          name_("fault_" + std::to_string(int(variant)) + "_" + std::to_string(share)) {
        const Text shared = use_application_data(join(root_, "appdata")) + kSeparator + "tolvan";
        for (const auto& file : files_under(shared, name_)) remove_file(file.first);
    }
    ~RealMachine() { remove_tree(root_); }
    bool ready() const { return !root_.empty() && !old_build().empty() && !new_build().empty(); }
    static bool feed_ready() {
        return feed().compare(0, 16, "tolvan_sj feed 1") == 0 && feed_key() != "<missing>";
    }

    // One run of the updater for the job of variant, with fault, in a case folder of its own:
    // its target path, and with it its lock and its staged names, are its own.
    FaultInjectingHost run(Variant variant, const FaultCase* fault, const Text& what) {
        const Text folder = join(root_, "case" + std::to_string(++cases_));
        const Text run_dir = join(folder, "app"), elsewhere = join(folder, "documents"),
                   other = join(folder, "other");
        for (const Text& made : {folder, run_dir, elsewhere, other}) make_folder(made);
        const Text app_data = use_application_data(join(folder, "appdata"));
        make_folder(app_data);
        RunLayout layout{run_dir,
                         join(app_data, "tolvan"),
                         join(run_dir, name_ + ".exe"),
                         join(run_dir, name_ + ".tolvan_old"),
                         join(elsewhere, "notes.txt"),
                         old_build(),
                         new_build(),
                         "the user's own file"};
        put_file(layout.target, old_build());
        put_file(layout.elsewhere, layout.elsewhere_bytes);
        const bool feed_job = variant == Variant::kFeed;
        put_file(join(run_dir, "tolvan_sj.ini"),
                 job_file_text(job_keys(variant, feed_job ? kFeedUrl : kUrl, name_,
                                        FakeHost().sha256_hex(new_build()))));
        // A program of the target's name in another folder, which no run may end.
        put_file(join(other, name_ + ".exe"), old_build());
        EXPECT_TRUE(start_program(layout.target) && waits_within(10000, has_started, run_dir) &&
                    start_program(join(other, name_ + ".exe")) &&
                    waits_within(10000, has_started, other))
            << what << ": the old build did not start";

        // A key only for the feed job: an updater with one refuses a plain job's unsigned build.
        const std::unique_ptr<PlatformHost> real = feed_job
                                                       ? std::make_unique<PlatformHost>(feed_key())
                                                       : std::make_unique<PlatformHost>();
        set_current_folder(run_dir);
        FaultInjectingHost host(*real, run_dir, {{kUrl, new_build()}, {kFeedUrl, feed()}});
        if (fault) host.faults[fault->operation] = fault->fault;
        host.pause_divisor = kPauseDivisor;
        program_main(host);
        // The command interpreter deletes on its own time; the check waits for it (bounded).
        for (Text path : host.delete_processes) {
            for (char& c : path)
                if (c == '\\' || c == '/') c = kSeparator;
            waits_within(10000, missing, path);
        }

        RunOutcome outcome;
        outcome.exit_code = host.exit_code;
        // The program elsewhere is the test's own, and checked by its running alone.
        outcome.files = files_under(folder);
        for (const auto& file : files_under(other)) outcome.files.erase(file.first);
        if (layout.staging_folder.compare(0, folder.size(), folder) != 0) {
            for (auto& file : files_under(layout.staging_folder, name_)) outcome.files.insert(file);
        }
        outcome.target_runs = !programs_in(run_dir).empty();
        outcome.other_program_runs = programs_in(other).size() == 1;
        outcome.swap_tried = host.call_counts().count("replace_file") != 0;
        outcome.unchanged_check_failed = fault && fault->operation == "held_file_unchanged";
        outcome.new_build_fails = variant == Variant::kExitingAtOnce;
        outcome.log = whole_file(join(layout.staging_folder, name_ + ".log"));
        EXPECT_EQ(unsound(layout, outcome), "") << what;
        last_target_ = outcome.files[layout.target];

        end_programs_in(folder);
        reap_ended_children();
        for (const auto& file : files_under(layout.staging_folder, name_)) remove_file(file.first);
        remove_tree(folder);
        return host;
    }

    const Bytes& last_target() const { return last_target_; }

private:
    Text root_;
    const Text name_;
    int cases_ = 0;
    Bytes last_target_;
};

// How the new build starts, as the sample application reads it from its environment.
void start_new_build_as(Variant variant) {
    set_variable("SAMPLE_V2_START", variant == Variant::kConfirming      ? "confirm"
                                    : variant == Variant::kExitingAtOnce ? "exit3"
                                                                         : nullptr);
}

// Each job's cases are dealt to this many tests, which run side by side: one case is a whole
// run with real programs, a second or so under Wine.
constexpr int kShares = 4;
// Natively each operation is failed at every call up to the fake's bound. Under Wine, where a
// case costs ten times as much, up to the tenth: past it an operation's calls in these jobs
// are the passes of one loop (the thousand ending passes, the confirmation's polls, the log's
// lines), and all the calls up to the fake's bound took the Windows tests from 70 s to 220 s.
#ifdef _WIN32
constexpr int kCallsFailed = 10;
#else
constexpr int kCallsFailed = 50;
#endif

class RealFaultTable : public ::testing::TestWithParam<std::tuple<Variant, int>> {};

// The cases of the fake's table: each job's every operation at each of its calls (under Wine
// up to the tenth), every kShares-th of them in each test.
TEST_P(RealFaultTable, EveryOperationFailingAtEveryCallLeavesAWholeProgram) {
    const Variant variant = std::get<0>(GetParam());
    const int share = std::get<1>(GetParam());
    const Text name = variant_name(variant);
    RealMachine machine(variant, share);
    ASSERT_TRUE(machine.ready());
    ASSERT_TRUE(variant != Variant::kFeed || RealMachine::feed_ready())
        << "no feed at " << TSJ_FEED << ": build the native tolvan_sj_job, then this build";
    start_new_build_as(variant);
    const FaultInjectingHost clean = machine.run(variant, nullptr, "no fault" + name);
    ASSERT_EQ(machine.last_target(), variant == Variant::kExitingAtOnce ? old_build() : new_build())
        << "the run without faults updates, or rolls back" << name;
    const std::vector<FaultCase> cases = fault_cases(clean.call_counts(), kCallsFailed);
    EXPECT_GT(cases.size(), 100u) << "every operation of the run";
    for (std::size_t i = std::size_t(share); i < cases.size(); i += kShares)
        machine.run(variant, &cases[i], cases[i].name() + name);
}

std::string job_name(const ::testing::TestParamInfo<std::tuple<Variant, int>>& info) {
    static const char* const kNames[] = {"Plain", "Pinned", "Confirming", "ExitingAtOnce", "Feed"};
    return kNames[int(std::get<0>(info.param))] + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Jobs, RealFaultTable,
                         ::testing::Combine(::testing::ValuesIn(kVariants),
                                            ::testing::Range(0, kShares)),
                         job_name);

}  // namespace
}  // namespace tsj::test
