// The fault table over the real host of this platform: every operation of a whole run failed
// at each call site that a job reaches, and from it on, in a folder of the test's own, with a
// real old build running at the target, a real new build started in its place, and a program
// of the same name in another folder that must never be ended. The same invariants as over
// the fake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

Text join(const Text& folder, const Text& name) { return folder + kSeparator + name; }

const Bytes& old_build() {
    static const Bytes build = whole_file(build_tree_path(TSJ_OLD_BUILD));
    return build;
}
const Bytes& new_build() {
    static const Bytes build = whole_file(build_tree_path(TSJ_NEW_BUILD));
    return build;
}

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
    // Each job's test has a target name of its own: under Wine the tests of all jobs share one
    // staging folder, and run side by side. What an earlier test process left there under
    // that name would read as this run's leftovers.
    explicit RealMachine(Variant variant)
        : root_(make_scratch_folder()), name_(Text("fault_") + std::to_string(int(variant))) {
        const Text shared = use_application_data(join(root_, "appdata")) + kSeparator + "tolvan";
        for (const auto& file : files_under(shared, name_)) remove_file(file.first);
    }
    ~RealMachine() { remove_tree(root_); }
    bool ready() const { return !root_.empty() && !old_build().empty() && !new_build().empty(); }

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
        put_file(join(run_dir, "tolvan_sj.ini"),
                 job_file_text(job_keys(variant, kUrl, name_, FakeHost().sha256_hex(new_build()))));
        // A program of the target's name in another folder, which no run may end.
        put_file(join(other, name_ + ".exe"), old_build());
        EXPECT_TRUE(start_program(layout.target) && waits_within(10000, has_started, run_dir) &&
                    start_program(join(other, name_ + ".exe")) &&
                    waits_within(10000, has_started, other))
            << what << ": the old build did not start";

        PlatformHost real;
        set_current_folder(run_dir);
        FaultInjectingHost host(real, run_dir, kUrl, new_build());
        if (fault) host.faults[fault->operation] = fault->fault;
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

class RealFaultTable : public ::testing::TestWithParam<Variant> {};

// The plain job's every operation, and each other job's operations at the calls it adds.
TEST_P(RealFaultTable, EveryOperationFailingAtEachCallSiteLeavesAWholeProgram) {
    const Variant variant = GetParam();
    const Text name = variant_name(variant);
    RealMachine machine(variant);
    ASSERT_TRUE(machine.ready());
    std::map<Text, int> baseline;
    if (variant != Variant::kPlain) {
        start_new_build_as(Variant::kPlain);
        baseline = machine.run(Variant::kPlain, nullptr, "no fault").call_counts();
    }
    start_new_build_as(variant);
    const FaultInjectingHost clean = machine.run(variant, nullptr, "no fault" + name);
    ASSERT_EQ(machine.last_target(), variant == Variant::kExitingAtOnce ? old_build() : new_build())
        << "the run without faults updates, or rolls back" << name;
    const std::vector<FaultCase> cases = first_call_cases(clean.call_counts(), baseline);
    if (variant == Variant::kPlain) {
        EXPECT_GT(cases.size(), 40u) << "every operation of the run";
    }
    for (const FaultCase& c : cases) machine.run(variant, &c, c.name() + name);
}

std::string job_name(const ::testing::TestParamInfo<Variant>& info) {
    static const char* const kNames[] = {"Plain", "Pinned", "Confirming", "ExitingAtOnce"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Jobs, RealFaultTable, ::testing::ValuesIn(kVariants), job_name);

}  // namespace
}  // namespace tsj::test
