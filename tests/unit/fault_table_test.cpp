// Every host operation of a whole run, failed on its Nth call and from its Nth call on, for
// every N the run reaches: whatever fails, the user keeps a whole old or a whole new program,
// nothing of the updater's own is left behind, nothing outside its two folders is touched,
// and the run ends with exit code 0.
#include <gtest/gtest.h>

#include "app/program.h"
#include "job/file_remover.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_table.h"

namespace tsj {
namespace {

const Text kRunDir = "C:\\app";
const Text kTarget = "C:\\app\\app.exe";
const Text kOld = "C:\\app\\app.tolvan_old";
const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kStagingFolder = "C:\\Users\\u\\AppData\\Roaming\\tolvan";
const Text kUrl = "http://127.0.0.1/app.exe";
const Text kElsewhere = "C:\\Users\\u\\Documents\\notes.txt";

const Bytes& new_build() {
    static const Bytes build = fake_pe_image("v2, the whole of it");
    return build;
}

// One machine as the run meets it: the old program running, the new build on the server.
FakeHost machine(Variant variant) {
    FakeHost host;
    host.started.runs = waits_for_start(variant);
    host.started.confirm_after_ms = variant == Variant::kConfirming ? 300 : -1;
    host.started.exit_after_ms = variant == Variant::kExitingAtOnce ? 100 : -1;
    host.started.exit_code = 3;
    host.add_file(kJob,
                  job_file_text(job_keys(variant, kUrl, "app", host.sha256_hex(new_build()))));
    host.add_file(kTarget, "old build");
    host.add_file(kElsewhere, "the user's own file");
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({"C:\\other\\app.exe", "", true, true});
    host.downloads[kUrl] = new_build();
    host.calls.clear();
    return host;
}

// What the run leaves, checked once its late deletes have run too.
void expect_sound(FakeHost& host, const Text& what) {
    host.run_late_deletes();
    RunOutcome outcome;
    outcome.exit_code = host.exit_code;
    // A relative path resolves against the current directory, which is the run directory
    // (the staging folder's fallback when no application-data folder is known).
    for (const auto& file : host.files) {
        const bool relative = file.first.size() < 2 || file.first[1] != ':';
        outcome.files[relative ? kRunDir + "\\" + file.first : file.first] = file.second;
    }
    outcome.target_runs = host.running_count(kTarget) > 0;
    outcome.other_program_runs = host.running_count("C:\\other\\app.exe") == 1;
    outcome.swap_tried = host.count_calls("replace_file(") > 0;
    outcome.unchanged_check_failed = host.faults.count("held_file_unchanged") != 0;
    outcome.new_build_fails = host.started.exit_after_ms >= 0;
    outcome.log = host.files[kStagingFolder + "\\app.log"];
    const RunLayout layout{kRunDir,    kStagingFolder, kTarget,     kOld,
                           kElsewhere, "old build",    new_build(), "the user's own file"};
    EXPECT_EQ(unsound(layout, outcome), "") << what;
}

FakeHost run(FakeHost host) {
    program_main(host);
    return host;
}

TEST(FaultTable, EveryOperationFailingAtEveryCallLeavesAWholeProgram) {
    for (const Variant variant : kVariants) {
        const Text name = variant_name(variant);
        FakeHost clean = run(machine(variant));
        expect_sound(clean, "no fault" + name);
        const Bytes expected =
            variant == Variant::kExitingAtOnce ? Bytes("old build") : new_build();
        ASSERT_EQ(clean.files[kTarget], expected)
            << "the run without faults updates, or rolls back" << name;
        int runs = 0;
        for (const FaultCase& c : fault_cases(clean.call_counts())) {
            FakeHost host = machine(variant);
            host.faults[c.operation] = c.fault;
            host = run(host);
            expect_sound(host, c.name() + name);
            ++runs;
        }
        EXPECT_GT(runs, 100);
    }
}

// The command interpreter's late delete can come at any later moment; it is never handed the
// target, so no moment of it can cost the program.
TEST(FaultTable, LateDeletesAtEveryLaterCallNeverReachTheTarget) {
    FakeHost probe = machine(Variant::kPlain);
    probe.faults["delete_file"] = FakeHost::Fault{1, true};
    probe = run(probe);
    const int total = int(probe.calls.size());
    for (int at = 1; at <= total; at += std::max(1, total / 200)) {
        FakeHost host = machine(Variant::kPlain);
        host.faults["delete_file"] = FakeHost::Fault{1, true};
        host.late_delete_at_call = at;
        host = run(host);
        expect_sound(host, "late delete at call " + std::to_string(at));
        EXPECT_EQ(host.count_calls("start_delete_process(" + kTarget + ")"), 0);
    }
}

}  // namespace
}  // namespace tsj
