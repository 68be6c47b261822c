// Every host operation of a whole run, failed on its Nth call and from its Nth call on, for
// every N the run reaches: whatever fails, the user keeps a whole old or a whole new program,
// nothing of the updater's own is left behind, nothing outside its two folders is touched,
// and the run ends with exit code 0.
#include <gtest/gtest.h>

#include "app/program.h"
#include "job/file_remover.h"
#include "tests/support/fake_host.h"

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

// How the job asks for the new build, and how that build starts.
enum class Variant { kPlain, kPinned, kConfirming, kExitingAtOnce };
const Variant kVariants[] = {Variant::kPlain, Variant::kPinned, Variant::kConfirming, Variant::kExitingAtOnce};
const char* const kVariantNames[] = {"", ", digest pinned", ", a build that confirms its start",
                                     ", a build that exits 3 at once"};

// One machine as the run meets it: the old program running, the new build on the server.
FakeHost machine(Variant variant) {
    FakeHost host;
    std::vector<std::pair<Text, Text>> keys{{"site_2_down", kUrl},
                                            {"name_2_write_noext", "app"},
                                            {"page_2_open_when_fail", "http://example.test/manual"}};
    if (variant == Variant::kPinned) keys.push_back({"sha256_2_verify", host.sha256_hex(new_build())});
    if (variant == Variant::kConfirming || variant == Variant::kExitingAtOnce) keys.push_back({"wait_2_healthy", "1"});
    host.started.runs = variant == Variant::kConfirming || variant == Variant::kExitingAtOnce;
    host.started.confirm_after_ms = variant == Variant::kConfirming ? 300 : -1;
    host.started.exit_after_ms = variant == Variant::kExitingAtOnce ? 100 : -1;
    host.started.exit_code = 3;
    host.add_file(kJob, job_file_text(keys));
    host.add_file(kTarget, "old build");
    host.add_file(kElsewhere, "the user's own file");
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({"C:\\other\\app.exe", "", true, true});
    host.downloads[kUrl] = new_build();
    host.calls.clear();
    return host;
}

bool inside(const Text& path, const Text& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '\\';
}

// What the run leaves, checked once its late deletes have run too.
void expect_sound(FakeHost& host, const Text& what) {
    host.run_late_deletes();
    EXPECT_EQ(host.exit_code, 0) << what;
    ASSERT_TRUE(host.has_file(kTarget)) << what;
    const Bytes& target = host.files[kTarget];
    EXPECT_TRUE(target == "old build" || target == new_build()) << what << ": " << target.size() << " bytes";
    EXPECT_EQ(host.files[kElsewhere], "the user's own file") << what;
    EXPECT_EQ(host.running_count("C:\\other\\app.exe"), 1) << what;
    if (target == "old build" && host.running_count(kTarget) == 0) {
        // Ended only when the new build was checked beside it, and then the swap failed, or the
        // file could not be known unchanged (a file changed under the updater's hand is never
        // installed, even then).
        EXPECT_TRUE(host.count_calls("replace_file(") > 0 || host.faults.count("held_file_unchanged"))
            << what << ": ended, and then nothing was tried";
    }
    for (const auto& file : host.files) {
        const Text& path = file.first;
        // A relative path resolves against the current directory, which is the run directory
        // (the staging folder's fallback when no application-data folder is known).
        const bool relative = path.size() < 2 || path[1] != ':';
        const bool ours = inside(path, kRunDir) || inside(path, kStagingFolder) || relative;
        EXPECT_TRUE(ours || path == kElsewhere) << what << ": wrote " << path;
        // The old build beside the target stays only where it is the one build that ran well.
        const bool kept_old = path == kOld && target == new_build() && file.second == "old build";
        const bool leftover = path.find(".tolvan_new") != Text::npos || path.find(".tolvan_probe") != Text::npos ||
                              path.find(".old") != Text::npos || (path.find(".tolvan_old") != Text::npos && !kept_old) ||
                              path.find(".started") != Text::npos ||
                              (path.size() > 5 && path.compare(path.size() - 5, 5, ".wait") == 0) ||
                              (inside(path, kStagingFolder) && path.size() > 7 &&
                               path.compare(path.size() - 7, 7, ".tolvan") == 0);
        EXPECT_FALSE(leftover) << what << ": left " << path << "\n" << host.files[kStagingFolder + "\\app.log"];
        if (inside(path, kStagingFolder) && path.compare(path.size() - 4, 4, ".exe") == 0) {
            EXPECT_EQ(file.second, new_build()) << what << ": a staged file that is not the build";
        }
    }
}

FakeHost run(FakeHost host) {
    removal_list_free();
    program_main(host);
    return host;
}

TEST(FaultTable, EveryOperationFailingAtEveryCallLeavesAWholeProgram) {
    for (const Variant variant : kVariants) {
        const Text name = kVariantNames[int(variant)];
        FakeHost clean = run(machine(variant));
        expect_sound(clean, "no fault" + name);
        const Bytes expected = variant == Variant::kExitingAtOnce ? Bytes("old build") : new_build();
        ASSERT_EQ(clean.files[kTarget], expected) << "the run without faults updates, or rolls back" << name;
        const std::map<Text, int> counts = clean.call_counts();
        int runs = 0;
        for (const auto& op : counts) {
            if (op.first == "process_events" || op.first == "run_directory" || op.first == "exit_program" ||
                op.first == "register_cleanup" || op.first == "run_hidden_window" || op.first == "release_held_file" ||
                op.first == "start_self_removal" || op.first == "shell_execute" || op.first == "pause")
                continue;  // operations that report nothing cannot fail
            // Past 50, the calls of one operation are the passes of one loop (1000 endings,
            // 100 deletes), where one more failure shows nothing new.
            const int last = std::min(op.second, 50);
            for (int n = 1; n <= last; ++n) {
                for (const bool from_on : {false, true}) {
                    FakeHost host = machine(variant);
                    host.faults[op.first] = FakeHost::Fault{n, from_on};
                    host = run(host);
                    expect_sound(host, op.first + (from_on ? " from call " : " at call ") + std::to_string(n) + name);
                    ++runs;
                }
            }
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
