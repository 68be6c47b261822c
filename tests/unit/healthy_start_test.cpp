// A job with wait_2_healthy: the new build must confirm that it started well, or the old build
// comes back. Whole runs over the fake host, with the new build's behaviour scripted.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/update_run.h"
#include "job/file_remover.h"
#include "job/job_rules.h"
#include "job/messages.h"
#include "tests/support/fake_host.h"
#include "tools/tolvan_sj_job.h"

namespace tsj {
namespace {

const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kTarget = "C:\\app\\app.exe";
const Text kOld = "C:\\app\\app.tolvan_old";
const Text kUrl = "http://127.0.0.1/app.exe";
const Text kPage = "http://example.test/manual";
// Ends with a backslash, so that file names can be appended directly and the whole can serve as a
// path prefix.
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan\\";

const Bytes& new_build() {
    static const Bytes build = fake_pe_image("v2");
    return build;
}

// The seconds go into the job file as the text given, so malformed values can be tried too; an
// empty text leaves the key out. Without old_build there is neither a target file nor a running
// process, which makes the run a first installation.
FakeHost machine(const Text& seconds, bool old_build = true) {
    FakeHost host;
    std::vector<std::pair<Text, Text>> keys{
        {"site_2_down", kUrl}, {"name_2_write_noext", "app"}, {"page_2_open_when_fail", kPage}};
    if (!seconds.empty()) keys.push_back({"wait_2_healthy", seconds});
    host.add_file(kJob, job_file_text(keys));
    if (old_build) {
        host.add_file(kTarget, fake_pe_image("v1"));
        host.processes.push_back({kTarget, "", true, true});
    }
    host.downloads[kUrl] = new_build();
    return host;
}

// A file of the staging folder under this target's staging key, which the fake host, as
// Windows, forms with letter case folded.
Text staged(const char* suffix) {
    return kStaging + "app-" + path_tag("C:\\app\\app.exe", true) + suffix;
}

FakeHost run(FakeHost host) {
    program_main(host);
    return host;
}

// Searches by the ending of the path, not by a fixed folder. Without a log the result is empty, so
// a search for a result word in it fails the test. The size check keeps the subtraction from
// wrapping below zero.
Text log_of(FakeHost& host) {
    for (const auto& file : host.files)
        if (file.first.size() > 8 && file.first.compare(file.first.size() - 8, 8, "\\app.log") == 0)
            return file.second;
    return Text();
}

// Nothing of the wait stays: no old copy, no file of the confirmation.
void expect_nothing_left(FakeHost& host) {
    // Deletes handed to a separate process take effect only here; checked earlier, files still
    // waiting for them would count as left behind.
    host.run_late_deletes();
    EXPECT_FALSE(host.has_file(kOld));
    for (const auto& file : host.files) {
        const Text& path = file.first;
        EXPECT_FALSE(path.size() > 5 && path.compare(path.size() - 5, 5, ".wait") == 0) << path;
        EXPECT_EQ(path.find(".started"), Text::npos) << path;
    }
    EXPECT_EQ(host.exit_code, 0);
    EXPECT_FALSE(host.has_file(kJob));
}

TEST(HealthyStart, ConfirmedBuildStaysAndTheOldCopyGoes) {
    struct Case {
        const char* what;
        // Milliseconds after the start, with -1 for an event that never comes. Of the 3 seconds
        // allowed, 2900 is just inside; with both at 300 the build has ended by the time its
        // confirmation is seen, and it still counts as healthy.
        int confirm_after_ms, exit_after_ms;
    } cases[] = {{"confirms at once", 0, -1},
                 {"confirms late in its time", 2900, -1},
                 {"confirms, then ends", 300, 300}};
    for (const Case& c : cases) {
        FakeHost host = machine("3");
        host.started.confirm_after_ms = c.confirm_after_ms;
        host.started.exit_after_ms = c.exit_after_ms;
        host = run(host);
        EXPECT_EQ(host.files[kTarget], new_build()) << c.what;
        EXPECT_NE(log_of(host).find("result updated"), Text::npos) << c.what;
        EXPECT_EQ(host.count_calls("run_program(\"" + kTarget + "\")"), 1) << c.what;
        // The whole list is compared, so a failure message shown in addition to the ready notice
        // fails the test too.
        EXPECT_EQ(host.messages, std::vector<Text>{ready_notice(host, "")}) << c.what;
        expect_nothing_left(host);
    }
}

TEST(HealthyStart, UnhealthyBuildGivesTheOldBuildBackAndStartsIt) {
    struct Case {
        const char* what;
        int confirm_after_ms, exit_after_ms;
        unsigned long exit_code;
        bool cannot_start;
        const char* why;
    } cases[] = {
        {"exits 3 at once", -1, 100, 3, false, "ended before confirming its start, exit code 3"},
        {"crashes", -1, 200, 0xC0000005ul, false, "exit code 3221225477 (0xC0000005)"},
        {"hangs or waits behind a crash dialog", -1, -1, 0, false,
         "no confirmation of its start, seconds waited: 2"},
        {"cannot be started", -1, -1, 0, true, "could not be started"},
        {"confirms a moment too late", 2100, -1, 0, false,
         "no confirmation of its start, seconds waited: 2"},
    };
    for (const Case& c : cases) {
        FakeHost host = machine("2");
        host.started.confirm_after_ms = c.confirm_after_ms;
        host.started.exit_after_ms = c.exit_after_ms;
        host.started.exit_code = c.exit_code;
        host.started.runs = true;
        if (c.cannot_start) host.faults["run_program"] = FakeHost::Fault{1, false};
        host = run(host);
        const Text log = log_of(host);
        EXPECT_EQ(host.files[kTarget], fake_pe_image("v1")) << c.what;
        EXPECT_EQ(host.attributes[kTarget] & kAttributeHidden, 0u)
            << c.what << ": the program itself is not hidden";
        EXPECT_NE(log.find(c.why), Text::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find("result rolled_back"), Text::npos) << c.what;
        EXPECT_EQ(host.count_calls("run_program(\"" + kTarget + "\")"), 2)
            << c.what << ": the old one runs";
        EXPECT_EQ(host.running_count(kTarget), 1) << c.what << ": only the old build runs";
        EXPECT_EQ(host.messages,
                  (std::vector<Text>{ready_notice(host, ""), replacement_failure_message(host)}))
            << c.what;
        EXPECT_EQ(host.count_calls("shell_execute(" + kPage + ")"), 1) << c.what;
        for (const auto& file : host.files)
            EXPECT_FALSE(file.first.size() > 4 &&
                         file.first.compare(0, kStaging.size(), kStaging) == 0 &&
                         file.first.compare(file.first.size() - 4, 4, ".exe") == 0)
                << c.what << ": the staged build is not kept: " << file.first;
        expect_nothing_left(host);
    }
}

// The old build waits under a name of the updater's own, whole, hidden and known by its
// digest, which is on the disk before the one rename; the way back is one rename as well, and
// the target is never deleted or missing.
TEST(HealthyStart, TheTargetChangesOnlyByOneRenameEachWay) {
    FakeHost host = machine("2");
    host.started.confirm_after_ms = -1;
    host.started.exit_after_ms = 100;
    host.started.exit_code = 3;
    Bytes kept, record;
    unsigned kept_attributes = 0;
    host.while_started = [&](FakeHost& h) {
        kept = h.files[kOld];
        kept_attributes = h.attributes[kOld];
        record = h.files[staged(".wait")];
    };
    host = run(host);
    EXPECT_EQ(kept, fake_pe_image("v1"));
    EXPECT_EQ(kept_attributes & kAttributeHidden, kAttributeHidden);
    EXPECT_EQ(record, host.sha256_hex(fake_pe_image("v1"))) << "the record names the kept bytes";
    EXPECT_EQ(host.count_calls("replace_file(C:\\app\\app.tolvan_new, " + kTarget + ")"), 1);
    EXPECT_EQ(host.count_calls("replace_file(" + kOld + ", " + kTarget + ")"), 1);
    EXPECT_EQ(host.count_calls("delete_file(" + kTarget + ")"), 0);
    const auto at = [&](const Text& call) {
        return std::find(host.calls.begin(), host.calls.end(), call) - host.calls.begin();
    };
    const auto swap = at("replace_file(C:\\app\\app.tolvan_new, " + kTarget + ")");
    EXPECT_LT(at("write_held_file_durably(" + kOld + ")"), swap);
    EXPECT_LT(at("write_file_durably(" + staged(".wait") + ")"), swap);
    expect_nothing_left(host);
}

// Another program's hand on the kept copy during the wait: what lies there then is never put
// over the target, and the message says that no old build came back.
TEST(HealthyStart, KeptCopyGoesBackOnlyWithTheBytesKept) {
    const struct {
        const char* what;
        void (*change)(FakeHost&);
    } cases[] = {
        {"replaced by another build", [](FakeHost& h) { h.files[kOld] = fake_pe_image("other"); }},
        {"deleted", [](FakeHost& h) { h.files.erase(kOld); }},
    };
    for (const auto& c : cases) {
        FakeHost host = machine("2");
        host.started.confirm_after_ms = -1;
        host.while_started = c.change;
        const FakeHost before = host;
        host = run(host);
        EXPECT_EQ(host.files[kTarget], new_build()) << c.what;
        EXPECT_NE(log_of(host).find("result rollback_failed"), Text::npos) << c.what;
        EXPECT_EQ(host.messages.back(), rollback_failure_message(host, "")) << c.what;
        FakeHost changed = before;
        c.change(changed);
        EXPECT_EQ(host.has_file(kOld), changed.has_file(kOld)) << c.what;
        if (host.has_file(kOld)) {
            EXPECT_EQ(host.files[kOld], fake_pe_image("other")) << c.what;
        }
        EXPECT_FALSE(host.has_file(staged(".wait"))) << c.what << ": nothing is left to finish";
    }
}

TEST(HealthyStart, WaitLooksTenTimesASecondAndPumpsBetween) {
    FakeHost host = machine("3");
    host.started.confirm_after_ms = -1;
    host = run(host);
    // Each look waits up to 100 ms for the program to end, so 3 seconds without a confirmation
    // make 30 looks.
    EXPECT_EQ(host.count_calls("started_program_ended(100)"), 30);
    const auto first =
        std::find(host.calls.begin(), host.calls.end(), "started_program_ended(100)");
    // Stops the test here if no look was made, since the lines below read the two calls after this
    // one.
    ASSERT_NE(first, host.calls.end());
    // Searching backwards from position 0 matches only at the start, so this is a prefix test. The
    // confirmation is looked for after the check for the program's end, so a build that confirmed
    // and then ended is not taken for a failed one.
    EXPECT_EQ(first[1].rfind("file_exists(" + kStaging + "app-", 0), 0u) << first[1];
    EXPECT_NE(first[1].find(".started)"), Text::npos) << first[1];
    EXPECT_EQ(*(first + 2), "process_events");
}

// Nothing was kept, so nothing goes back: not even a file that lies at the kept copy's name.
TEST(HealthyStart, FirstInstallationThatNeverConfirmsKeepsTheNewBuildAndSaysSo) {
    for (const bool planted : {false, true}) {
        FakeHost host = machine("2", false);
        host.started.confirm_after_ms = -1;
        if (planted) host.add_file(kOld, fake_pe_image("stale"));
        host = run(host);
        EXPECT_EQ(host.files[kTarget], new_build()) << "there is nothing to give back";
        EXPECT_NE(log_of(host).find("result rollback_failed"), Text::npos);
        EXPECT_EQ(host.messages.back(), rollback_failure_message(host, ""));
        if (planted) {
            EXPECT_EQ(host.files[kOld], fake_pe_image("stale"));
            host.files.erase(kOld);
        }
        expect_nothing_left(host);
    }
}

// The way back that fails leaves the old build and the record of the wait, and says where the
// old build is; the next run puts it back before anything else.
TEST(HealthyStart, OldBuildThatCannotBePutBackStaysBesideTheTarget) {
    FakeHost host = machine("2");
    host.started.confirm_after_ms = -1;
    host.move_fails.insert(kOld);
    host = run(host);
    EXPECT_EQ(host.files[kTarget], new_build());
    EXPECT_EQ(host.files[kOld], fake_pe_image("v1"))
        << "the only build that worked is never deleted";
    EXPECT_NE(log_of(host).find("result rollback_failed"), Text::npos);
    EXPECT_EQ(host.messages.back(), rollback_failure_message(host, "app.tolvan_old"));

    FakeHost next = machine("2", false);
    next.files = host.files;
    next.attributes = host.attributes;
    next.add_file(kJob, job_file_text({{"site_2_down", kUrl}, {"name_2_write_noext", "app"}}));
    next = run(next);
    EXPECT_EQ(next.files[kTarget], fake_pe_image("v1"));
    EXPECT_NE(log_of(next).find("result rolled_back"), Text::npos) << log_of(next);
    EXPECT_EQ(next.count_calls("http_read_file"), 0);
    expect_nothing_left(next);
}

// What a run killed at some moment of its wait leaves, and how the next run finishes that wait
// before its own job: an unconfirmed build goes, the old one comes back by its digest only.
TEST(HealthyStart, NextRunFinishesTheWaitThatAKilledRunLeft) {
    const Bytes v1 = fake_pe_image("v1"), planted = fake_pe_image("planted");
    const Text v1_digest = FakeHost().sha256_hex(v1);
    const struct {
        const char* what;
        Bytes target, kept;  // kept: empty for none
        const char* record;  // ".wait" or ".started"
        Text digest;
        Bytes target_after;
        const char* result;
        bool kept_stays, job_runs;
    } cases[] = {
        {"killed in the wait", new_build(), v1, ".wait", v1_digest, v1, "rolled_back", false,
         false},
        {"killed after the confirmation", new_build(), v1, ".started", v1_digest, new_build(),
         "updated", false, false},
        {"killed before the swap", v1, v1, ".wait", v1_digest, new_build(), "updated", false, true},
        {"killed after the way back", v1, "", ".wait", v1_digest, new_build(), "updated", false,
         true},
        {"kept copy replaced meanwhile", new_build(), planted, ".wait", v1_digest, new_build(),
         "rollback_failed", true, false},
        {"first installation", new_build(), planted, ".wait", "none", new_build(),
         "rollback_failed", true, false},
        {"record cut in its write", v1, v1, ".wait", v1_digest.substr(0, 9), new_build(), "updated",
         false, true},
    };
    for (const auto& c : cases) {
        FakeHost host = machine("2");
        host.started.runs = true;
        host.files[kTarget] = c.target;
        if (!c.kept.empty()) host.add_file(kOld, c.kept);
        host.add_file(staged(c.record), c.digest);
        // The killed run's staged build, which its swap had yet to remove.
        host.add_file(staged(".exe"), new_build());
        host = run(host);
        EXPECT_FALSE(host.has_file(staged(".exe"))) << c.what;
        const Text log = log_of(host);
        EXPECT_EQ(host.files[kTarget], c.target_after) << c.what << "\n" << log;
        EXPECT_NE(log.find(Text("result ") + c.result), Text::npos) << c.what << "\n" << log;
        EXPECT_EQ(host.count_calls("http_read_file") != 0, c.job_runs) << c.what;
        // The build that did not confirm is ended; the old one runs again where it came back.
        EXPECT_EQ(host.running_count(kTarget), Text(c.result) == "rollback_failed" ? 0 : 1)
            << c.what;
        if (c.kept_stays) {
            EXPECT_EQ(host.files[kOld], c.kept) << c.what << ": never installed";
            host.files.erase(kOld);
        }
        expect_nothing_left(host);
    }
}

TEST(HealthyStart, ValuesOutsideOneToOneHundredTwentySecondsRefuseTheJob) {
    // Only whole decimal numbers from 1 to 120 pass. A sign, a fraction, a unit or a hex prefix
    // refuses the job before anything is downloaded, while leading zeros are accepted, as 007
    // below shows.
    for (const char* value : {"0", "121", "1000", "-1", "x", "1.5", "2s", "0x10"}) {
        FakeHost host = machine(value);
        // Folders are listed without a final backslash, so the one in kStaging is cut off.
        host.folders.insert(kStaging.substr(0, kStaging.size() - 1));
        host = run(host);
        EXPECT_EQ(host.files[kTarget], fake_pe_image("v1")) << value;
        EXPECT_EQ(host.count_calls("http_read_file"), 0) << value;
        // A refused job is logged in tolvan_sj.log, not in the log named after the program.
        EXPECT_NE(host.files[kStaging + "tolvan_sj.log"].find("result bad_job"), Text::npos)
            << value;
    }
    for (const char* value : {"1", "120", "007"}) {
        FakeHost host = machine(value);
        host = run(host);
        EXPECT_EQ(host.files[kTarget], new_build()) << value;
        // A start that is not scripted otherwise is confirmed by the first look, so even 120
        // seconds allowed cost a single one.
        EXPECT_EQ(host.count_calls("started_program_ended"), 1) << value;
    }
}

TEST(HealthyStart, JobWithoutTheKeyStartsTheNewBuildAsEver) {
    // Without the key there is no wait and no copy of the old build, so the new build is started
    // once and nothing checks on it.
    FakeHost host = run(machine(""));
    EXPECT_EQ(host.count_calls("started_program_ended"), 0);
    EXPECT_EQ(host.count_calls("write_file_durably(" + kOld + ")"), 0);
    EXPECT_EQ(host.count_calls("run_program(\"" + kTarget + "\")"), 1);
}

// What a run killed during the wait leaves: the old copy beside a whole target goes; beside a
// target that is not whole it stays.
TEST(HealthyStart, LeftoverOldCopyGoesOnlyBesideAWholeTarget) {
    FakeHost whole = machine("");
    whole.add_file(kOld, fake_pe_image("v1"));
    whole = run(whole);
    whole.run_late_deletes();
    EXPECT_FALSE(whole.has_file(kOld));

    FakeHost broken = machine("");
    // The target begins like a program but is not a whole one, and the probe file beside it cannot
    // be written. The old copy is then the only whole build in that folder, so deleting it would
    // leave the user with nothing that starts.
    broken.add_file(kTarget, "MZ, cut");
    broken.add_file(kOld, fake_pe_image("v1"));
    broken.unwritable.insert("C:\\app\\app.tolvan_probe");
    broken = run(broken);
    EXPECT_EQ(broken.files[kOld], fake_pe_image("v1"));
}

// The new build's confirmation finds the updater's files only if the job header forms the
// staging key as the updater does: the same name and hash for the same folder, in any case.
TEST(HealthyStart, JobHeaderFormsTheUpdatersStagingKey) {
    const struct {
        const char* folder;
        const char* name;
    } cases[] = {{"C:\\app", "app"},
                 {"C:\\Program Files\\My App", "MyApp"},
                 {"D:\\\xB2\xE2\xCA\xD4", "\xB2\xE2"},
                 {"/opt/demo", "demo"},
                 {"", "app"},
                 {"C:", "x y"}};
    for (const auto& c : cases) {
        FakeHost host;
        host.letter_case_folded = TSJ_JOB_FOLDS_CASE != 0;  // as this platform's file system
        host.run_dir = c.folder;
        host.add_file(host.run_dir + "\\tolvan_sj.ini",
                      job_file_text({{"site_2_down", kUrl}, {"name_2_write_noext", c.name}}));
        RunContext context;
        ASSERT_TRUE(check_job(host, context)) << c.folder;
        char* key = tsj_job_staging_key(c.folder, c.name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(context.staging_key, key) << c.folder;
        free(key);
    }
}

}  // namespace
}  // namespace tsj
