/*
 * Drives the updater from its job file to its final exit on an in-memory host that records the
 * calls made to it. A test sets up files, processes, downloads and faults, calls run_update or a
 * smaller step such as check_job, staging_folder or finish_job, then reads back files, messages
 * and calls. The job file is the input: check_job turns it into a RunContext, and the lock and the
 * folder probe must both succeed before anything is fetched. Tests of a complete update share the
 * WholeRun fixture, and expect_finish checks the closing calls common to most endings.
 */
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/update_run.h"
#include "job/file_remover.h"
#include "job/job_rules.h"
#include "job/messages.h"

#include <algorithm>
#include <functional>
#include <set>
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

// These match the fake host's default run directory and application-data folder. kStaging has no
// closing backslash while staging_folder returns one, so expectations built from it add the
// separator themselves.
const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan";

// The calls that end every run, after the job file was looked at once more.
void expect_finish(const FakeHost& host) {
    // Counting from the end keeps the check independent of what the run did earlier. The size
    // check must come first: with two calls, size() - 3 would wrap round to a huge unsigned index.
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    const Calls c = host.calls_without_events();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[c.size() - 3], "start_self_removal");
    EXPECT_EQ(c[c.size() - 2], "exit_program(0)");
    EXPECT_EQ(c[c.size() - 1], "exit_program(0)") << "reached only when the exit returns";
    EXPECT_EQ(host.exit_code, 0);
}

// With no job file on the host the run ends at the job check, yet program_main must still enter
// the window first and return 0.
TEST(UpdateRun, StartUpRunsTheUpdateInsideTheWindow) {
    FakeHost host;
    EXPECT_EQ(program_main(host), 0);
    const Calls c = host.calls_without_events();
    ASSERT_GE(c.size(), 1u);
    EXPECT_EQ(c[0], "run_hidden_window");
    expect_finish(host);
}

TEST(UpdateRun, EveryRoadThatEndsAtTheJobCheckOnlyDeletesTheJobFile) {
    // One row is one job that must be refused; what labels a failing row, and an absent key is
    // simply left out of keys.
    struct Road {
        const char* what;
        bool job_file;
        std::vector<std::pair<Text, Text>> keys;
    };
    // The rows go from missing or empty keys to names that could not safely become a file beside
    // the updater. Windows drops a trailing dot or blank, so "app." would open "app", and it
    // treats a device name as the device even with an extension. "Tolvan_SJ" differs from the job
    // file's own stem only in case, so that comparison must ignore case.
    const std::vector<Road> roads = {
        {"no job file", false, {}},
        {"site_2_down absent", true, {{"name_2_write_noext", "demo"}}},
        {"site_2_down empty", true, {{"site_2_down", ""}, {"name_2_write_noext", "demo"}}},
        {"name_2_write_noext empty",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", ""}}},
        {"name_2_write_noext absent", true, {{"site_2_down", "http://h/x.exe"}}},
        {"name with a backslash",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "..\\..\\Windows\\x"}}},
        {"name with a slash",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "a/b"}}},
        {"name with a drive",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "C:x"}}},
        {"name dot dot", true, {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", ".."}}},
        {"name dot", true, {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "."}}},
        {"name with a wildcard",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "a*"}}},
        {"name with a pipe",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "a|b"}}},
        {"device name", true, {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "LPT1"}}},
        {"device name in lower case",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "nul"}}},
        {"device name with an extension",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "Con.v2"}}},
        {"device name with blanks before its extension",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "nul  .v2"}}},
        {"trailing dot", true, {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "app."}}},
        {"trailing blank",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "app "}}},
        {"the updater itself",
         true,
         {{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "Tolvan_SJ"}}},
    };
    for (const Road& road : roads) {
        FakeHost host;
        // Only the first row starts without a job file; for that one the deletion check holds from
        // the start, and the call counts and the finish carry the test.
        if (road.job_file) host.add_file(kJob, job_file_text(road.keys));
        run_update(host);
        EXPECT_FALSE(host.has_file(kJob)) << road.what;
        EXPECT_EQ(host.count_calls("http_read_file"), 0) << road.what;
        EXPECT_EQ(host.count_calls("create_directory"), 0) << road.what;
        // The staging folder belongs to an accepted job, so a refused one may look the folder up
        // for its log but must not create it.
        EXPECT_LE(host.count_calls("special_folder"), 1)
            << road.what << ": only to find the log's folder";
        EXPECT_EQ(host.count_calls("message_box"), 0) << road.what;
        EXPECT_EQ(host.count_calls("terminate_process"), 0) << road.what;
        expect_finish(host);
    }
}

// The key is there and its stored text is not empty, so a check made before decoding would let
// this job through. The test for emptiness has to look at the decoded value.
TEST(UpdateRun, SiteDecodingToTheEmptyTextEndsTheRun) {
    FakeHost host;
    // "00" decodes to the empty text: the hex of a NUL byte.
    host.add_file(kJob,
                  "[67656E6572616C]\r\n736974655F325F646F776E=00\r\n"
                  "6E616D655F325F77726974655F6E6F657874=64656D6F\r\n");
    run_update(host);
    EXPECT_EQ(host.count_calls("http_read_file"), 0);
    EXPECT_FALSE(host.has_file(kJob));
}

TEST(UpdateRun, CompleteJobFormsTheRunContextAndGoesOnToTheDownload) {
    FakeHost host;
    host.add_file(kJob, job_file_text({{"site_2_down", "http://127.0.0.1/app.exe"},
                                       {"name_2_write_noext", "\xB2\xE2\xCA\xD4 app"}}));
    // check_job is called on its own to inspect what it fills in. It leaves the job file where it
    // is, which lets run_update below start from the same job.
    RunContext context;
    ASSERT_TRUE(check_job(host, context));
    EXPECT_EQ(context.download_url, "http://127.0.0.1/app.exe");
    EXPECT_EQ(context.staging_dir, kStaging + "\\");
    // Nine bytes are four for the two GBK characters, four for " app" and one for the dash. The
    // hex digits after them keep programs of the same name in different folders apart, since they
    // share one staging folder.
    EXPECT_EQ(context.staging_key.substr(0, 9), "\xB2\xE2\xCA\xD4 app-");
    EXPECT_EQ(context.staging_key.size(), 9u + 8u) << "the name and 8 hex digits of its path";
    EXPECT_EQ(context.staged_download_path, kStaging + "\\" + context.staging_key + ".tolvan");
    EXPECT_EQ(context.staged_exe_path(), kStaging + "\\" + context.staging_key + ".exe");
    EXPECT_EQ(context.target_path(host), "C:\\app\\\xB2\xE2\xCA\xD4 app.exe");
    EXPECT_TRUE(host.folders.count(kStaging));

    // No download is registered on this host, so the fetch fails. It must still be tried exactly
    // once, and the failed run must delete its job and finish like a successful one.
    run_update(host);
    EXPECT_EQ(host.count_calls("http_read_file(http://127.0.0.1/app.exe)"), 1);
    EXPECT_FALSE(host.has_file(kJob));
    expect_finish(host);
}

// Windows reports the updater's folder in whatever case it was started by: a second run for
// the same target must still find the first one's lock and staged build. Where the file
// system tells case apart (Linux), the spellings are three folders, with three keys.
TEST(UpdateRun, StagingKeyIsOneForEverySpellingOfTheTargetsFolderWhereCaseIsFolded) {
    for (const bool folded : {true, false}) {
        // Equal keys collapse in the set, so its size is the number of different keys: one if the
        // three spellings are folded together, three if they are not.
        std::set<Text> keys;
        for (const Text run_dir : {"C:\\Apps\\Demo", "c:\\apps\\demo", "C:\\APPS\\DEMO"}) {
            FakeHost host;
            // Both settings have to be in place before check_job, which forms the key from the run
            // directory. The job file is stored under the same spelling so that it is found in
            // either mode.
            host.letter_case_folded = folded;
            host.run_dir = run_dir;
            host.add_file(
                run_dir + "\\tolvan_sj.ini",
                job_file_text({{"site_2_down", "http://h/x.exe"}, {"name_2_write_noext", "app"}}));
            RunContext context;
            ASSERT_TRUE(check_job(host, context)) << run_dir;
            keys.insert(context.staging_key);
        }
        EXPECT_EQ(keys.size(), folded ? 1u : 3u) << "folded " << folded;
    }
}

// A Linux program is NAME; one still shipped as NAME.exe is updated under that name, and the
// folder tag (the header's key to the run's files) is the same either way.
TEST(UpdateRun, TargetTakesTheSystemsEndingOrAnExistingExeOnLinux) {
    // plain and exe say which of the two files exist beside the updater. With an empty suffix the
    // plain name wins when both or neither exist, and jotter.exe is chosen only when it stands
    // alone. With the suffix ".exe" a plain jotter is ignored.
    struct Case {
        const char* suffix;
        bool plain, exe;
        const char* target;
    } cases[] = {
        {"", true, false, "C:\\app\\jotter"},         {"", false, true, "C:\\app\\jotter.exe"},
        {"", true, true, "C:\\app\\jotter"},          {"", false, false, "C:\\app\\jotter"},
        {".exe", true, false, "C:\\app\\jotter.exe"},
    };
    Text windows_tag;
    for (const Case& c : cases) {
        FakeHost host;
        host.suffix = c.suffix;
        host.add_file(
            kJob, job_file_text({{"site_2_down", "http://h/x"}, {"name_2_write_noext", "jotter"}}));
        if (c.plain) host.add_file("C:\\app\\jotter", "old build");
        if (c.exe) host.add_file("C:\\app\\jotter.exe", "old build");
        RunContext context;
        ASSERT_TRUE(check_job(host, context));
        EXPECT_EQ(context.target_path(host), c.target) << c.suffix << c.plain << c.exe;
        // The first case supplies the tag and the later ones are compared with it, so neither the
        // suffix nor the files present may enter into it.
        if (windows_tag.empty()) windows_tag = context.folder_tag;
        EXPECT_EQ(context.folder_tag, windows_tag);
    }
}

TEST(PlainFileName, KeepsOrdinaryNamesThatLookLikeDevices) {
    // These are near misses of the refused names: COM10 has one digit too many, LPT0 is outside 1
    // to 9, and the others merely begin with a device word. A leading blank makes " nul" an
    // ordinary name, whereas the blanks in "nul  .v2" stand before the extension and do not save
    // it.
    for (const Text name :
         {"COM10", "console", "LPT0", "nullable", "auxiliary", "app.v2", "\xB2\xE2 x", " nul"})
        EXPECT_TRUE(is_plain_file_name(name)) << name;
}

// A complete job, an old build that is running and a download ready to replace it. GoogleTest
// makes a new fixture object for each test, so changes to host do not carry over; tests that loop
// copy host to get the same fresh start for each case.
class WholeRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The failure page is part of this default job. A test that writes its own job file
        // replaces the whole text, so it has no such page unless it adds the key again.
        host.add_file(kJob,
                      job_file_text({{"site_2_down", "http://127.0.0.1/app.exe"},
                                     {"name_2_write_noext", "app"},
                                     {"page_2_open_when_fail", "http://example.test/manual"}}));
        host.add_file(kTarget, "old build");
        host.processes.push_back({kTarget, "", true, true});
        host.downloads["http://127.0.0.1/app.exe"] = fake_pe_image("v2");
    }
    FakeHost host;
    const Text kTarget = "C:\\app\\app.exe";
};

TEST_F(WholeRun, SecondUpdaterForTheTargetTouchesNothing) {
    // A lock held by another updater is not an error: the run exits with 0 but skips the usual
    // finish, because both the job file and the updater's executable are still in use by the first
    // one. That is why expect_finish is not called here.
    host.lock_taken_elsewhere = true;
    run_update(host);
    EXPECT_EQ(host.exit_code, 0);
    EXPECT_TRUE(host.has_file(kJob)) << "the job is the first updater's";
    EXPECT_EQ(host.count_calls("start_self_removal"), 0) << "its executable is the first one's";
    for (const char* op : {"http_read_file", "message_box", "terminate_process", "write_file",
                           "write_held_file", "delete_file", "rename_file", "replace_file"})
        EXPECT_EQ(host.count_calls(op), 0) << op;
}

TEST_F(WholeRun, LockThatCannotBeTakenIsAFailureTheUserHearsOfNotBusy) {
    // Unlike a lock held elsewhere, this one ends as a reported failure: a box, the word
    // stage_failed in the log and the normal finish, which deletes the job. Nothing may be fetched
    // without the lock.
    host.lock_fails = true;
    run_update(host);
    EXPECT_EQ(host.messages, std::vector<Text>{rename_failure_message(host)});
    EXPECT_EQ(host.count_calls("http_read_file"), 0);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_NE(host.files[kStaging + "\\app.log"].find("result stage_failed"), Text::npos);
    expect_finish(host);
}

// The application writes its next job, with that build's pins, while this run's notice is up:
// this run installs its own build by its own job's pins and leaves the next job unread.
TEST_F(WholeRun, NextJobWrittenDuringTheNoticeIsLeftForItsOwnRun) {
    const Bytes v2 = fake_pe_image("v2");
    host.build_key = true;
    // The signature in the job is hex, so "0102" stands for the two bytes registered here. "0304"
    // is not registered, so a run that read the job again after the notice would refuse its own
    // build.
    host.good_signatures.insert({v2, "\x01\x02"});
    host.add_file(kJob, job_file_text({{"site_2_down", "http://127.0.0.1/app.exe"},
                                       {"name_2_write_noext", "app"},
                                       {"sig_2_verify", "0102"}}));
    const Text next = job_file_text({{"site_2_down", "http://127.0.0.1/app3.exe"},
                                     {"name_2_write_noext", "app"},
                                     {"sig_2_verify", "0304"}});
    // The box is the moment when the file changes, after the job was read and before the run ends.
    // Of the two reads counted below, the second only compares, and the difference it finds is
    // what keeps the new job from being deleted.
    host.on_message_box = [&](FakeHost& h) { h.files[kJob] = next; };
    run_update(host);
    EXPECT_EQ(host.files[kTarget], v2) << "its own build, checked by its own job's signature";
    EXPECT_EQ(host.files[kJob], next) << "the next job is left for its own run";
    EXPECT_EQ(host.count_calls("read_ini_section"), 2) << "read once, and once compared at the end";
    const Text log = host.files[kStaging + "\\app.log"];
    EXPECT_NE(log.find("result updated"), Text::npos);
    EXPECT_NE(log.find("the job file changed during the run: left for its own run"), Text::npos);
}

// The user chose Later and the program still ran when the wait ran out (or the updater was
// ended while it waited): the next run for the target installs the staged build without
// fetching it again, once its pins have checked it again; a job without a pin fetches anew,
// since nothing else would tell the staged file from one put there since.
TEST_F(WholeRun, BuildStagedWhenTheWaitRanOutIsInstalledByTheNextRunWithoutAFetch) {
    const Bytes v2 = fake_pe_image("v2");
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        // Each round works on its own copy, so a build staged in the pinned round cannot be found
        // in the other one.
        FakeHost machine = host;
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", "http://127.0.0.1/app.exe"},
                                                {"name_2_write_noext", "app"}};
        if (pinned) keys.push_back({"sha256_2_verify", machine.sha256_hex(v2)});
        machine.add_file(kJob, job_file_text(keys));
        machine.processes[0].refuses_when_asked = true;  // the user keeps it open, all day
        machine.answer = Answer::later;
        run_update(machine);
        const Text log = machine.files[kStaging + "\\app.log"];
        // The second half means something only if the first run really gave up waiting, so these
        // are ASSERTs: the target must still be old and the program must not have been ended.
        ASSERT_NE(log.find("result still_running"), Text::npos) << log;
        ASSERT_EQ(machine.files[kTarget], "old build");
        EXPECT_EQ(machine.running_count(kTarget), 1);

        // The user has now closed the program. The job file is written again because a finished
        // run deletes it, and the recorded calls are cleared so that the fetch count below covers
        // the second run alone.
        machine.processes[0].running = false;
        machine.add_file(kJob, job_file_text(keys));
        machine.answer = Answer::ok;
        machine.calls.clear();
        run_update(machine);
        EXPECT_EQ(machine.files[kTarget], v2);
        // Both rounds end with the new build installed, so only the number of fetches tells
        // whether the staged file was used again.
        EXPECT_EQ(machine.count_calls("http_read_file"), pinned ? 0 : 1);
    }
}

// Each key once came from a read of its own, so one failed read made a pinned job unpinned.
TEST_F(WholeRun, JobThatCannotBeReadIsRefusedNotTakenAsUnpinned) {
    host.add_file(kJob, job_file_text({{"site_2_down", "http://127.0.0.1/app.exe"},
                                       {"name_2_write_noext", "app"},
                                       {"sha256_2_verify", Text(64, '0')}}));
    // Any job that was accepted, pinned or not, would go on to the download. No fetch at all
    // therefore shows that the failed read refused the job as a whole.
    host.faults["read_ini_section"] = FakeHost::Fault{1, false};
    run_update(host);
    EXPECT_EQ(host.count_calls("http_read_file"), 0);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_FALSE(host.has_file(kJob));
}

TEST_F(WholeRun, FolderThatCannotTakeTheNewBuildFailsBeforeAnythingIsFetchedOrEnded) {
    // Three ways in which the target's folder can refuse a new build: the probe file cannot be
    // written, it cannot be renamed, or the target itself is read-only. The first two are found by
    // trying with a scratch file, so the old build is not touched to learn it.
    const auto probe_fails = [](FakeHost& h) { h.unwritable.insert("C:\\app\\app.tolvan_probe"); };
    const auto rename_fails = [](FakeHost& h) {
        h.rename_fails.insert("C:\\app\\app.tolvan_probe");
    };
    const auto read_only = [](FakeHost& h) { h.read_only.insert("C:\\app\\app.exe"); };
    // Each lambda has a type of its own, and a braced list needs a single one, hence the explicit
    // std::function around each.
    for (const auto& fault :
         {std::function<void(FakeHost&)>(probe_fails), std::function<void(FakeHost&)>(rename_fails),
          std::function<void(FakeHost&)>(read_only)}) {
        // Only the fixture's files, processes and downloads are copied, so one fault does not
        // reach the next round.
        FakeHost fresh;
        fresh.files = host.files;
        fresh.processes = host.processes;
        fresh.downloads = host.downloads;
        fault(fresh);
        run_update(fresh);
        EXPECT_EQ(fresh.count_calls("http_read_file"), 0);
        EXPECT_EQ(fresh.count_calls("terminate_process"), 0);
        EXPECT_EQ(fresh.running_count(kTarget), 1) << "the old program keeps running";
        EXPECT_EQ(fresh.files[kTarget], "old build");
        // Comparing the whole list also proves that no notice came first: the user is not asked to
        // close a program that could not be replaced anyway.
        EXPECT_EQ(fresh.messages, std::vector<Text>{replacement_failure_message(host)})
            << "no notice, only the failure";
        EXPECT_EQ(fresh.count_calls("shell_execute(http://example.test/manual)"), 1);
        // Both probe names are checked because a failed rename could leave the file under either
        // of them.
        EXPECT_FALSE(fresh.has_file("C:\\app\\app.tolvan_probe"));
        EXPECT_FALSE(fresh.has_file("C:\\app\\app.tolvan_probe2"));
        EXPECT_FALSE(fresh.has_file(kJob));
        EXPECT_EQ(fresh.exit_code, 0);
    }
}

TEST_F(WholeRun, LeftoverOfAKilledRunIsRemovedBeforeAnythingIsWrittenBesideTheTarget) {
    host.add_file("C:\\app\\app.tolvan_new", "half a build");
    run_update(host);
    EXPECT_EQ(host.files[kTarget], fake_pe_image("v2"));
    // The prefix takes in write_file and write_held_file alike. If the deletion never happened,
    // std::find returns end(), which is not less than any position, so the comparison below fails
    // as it should.
    const auto first_write = std::find_if(host.calls.begin(), host.calls.end(),
                                          [](const Text& c) { return c.rfind("write_", 0) == 0; });
    const auto leftover_delete =
        std::find(host.calls.begin(), host.calls.end(), "delete_file(C:\\app\\app.tolvan_new)");
    EXPECT_LT(leftover_delete, first_write);
}

// Each block has its own host, since a folder made in one would count as found in the next. The
// result ends in exactly one backslash in every case, so callers can append a file name directly.
TEST(StagingFolder, FoundCreatedOrTheRunDirectory) {
    {
        FakeHost host;
        host.folders.insert(kStaging);
        EXPECT_EQ(staging_folder(host), kStaging + "\\");
        EXPECT_EQ(host.count_calls("create_directory"), 0) << "an existing folder is used as it is";
    }
    {
        FakeHost host;
        EXPECT_EQ(staging_folder(host), kStaging + "\\");
        EXPECT_TRUE(host.folders.count(kStaging)) << "made";
    }
    {
        FakeHost host;
        // When the folder cannot be made, the run directory takes its place and the run does not
        // fail.
        host.uncreatable.insert(kStaging);
        EXPECT_EQ(staging_folder(host), "C:\\app\\");
    }
    {
        FakeHost host;  // an updater in a drive's root
        // "C:" alone would mean the current folder of that drive, so the backslash matters here
        // for more than joining names.
        host.run_dir = "C:";
        host.uncreatable.insert(kStaging);
        EXPECT_EQ(staging_folder(host), "C:\\");
    }
    {
        FakeHost host;  // no application-data folder: the bare name, in the run directory
        host.app_data = "";
        EXPECT_EQ(staging_folder(host), "tolvan\\");
        EXPECT_TRUE(host.folders.count("tolvan"));
    }
    {
        FakeHost host;  // a name ending in a backslash gives no double backslash
        // The second argument replaces the default folder name. The name brings its own backslash,
        // and the result must be the same text with none added.
        host.folders.insert(host.app_data + "x\\");
        EXPECT_EQ(staging_folder(host, "x\\"), host.app_data + "x\\");
    }
}

TEST(FinishJob, RemovesTheJobFileWithoutEndingProcesses) {
    FakeHost host;
    host.add_file(kJob);
    // A job file that can never be deleted, with a running process recorded under its path, offers
    // every reason to end that process; finish_job must not do so.
    host.undeletable.insert(kJob);
    host.processes.push_back({kJob, "", true, true});
    finish_job(host);
    EXPECT_EQ(host.count_calls("terminate_process"), 0);
    // Deleting is tried 100 times and then handed over once to a separate process. As
    // expect_finish fixes the last three calls, that handover must come before the updater's own
    // removal starts.
    EXPECT_EQ(host.count_calls("delete_file(" + kJob + ")"), 100);
    EXPECT_EQ(host.count_calls("start_delete_process(" + kJob + ")"), 1);
    expect_finish(host);
}

// A quiet job runs where no one is at the screen: a failure box there would stay open for
// ever, holding the target's lock, so every failure ends in the log alone (and opens no page).
TEST_F(WholeRun, QuietJobFailsWithoutABoxAndLogsItsWord) {
    // fault is applied to a fresh copy of the fixture, and word is the result expected after
    // "result " in the log.
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> fault;
        const char* word;
    };
    const Case cases[] = {
        {"the folder cannot take the new build",
         [](FakeHost& h) { h.unwritable.insert("C:\\app\\app.tolvan_probe"); },
         "folder_not_writable"},
        {"the download fails", [](FakeHost& h) { h.downloads.clear(); }, "download_failed"},
        {"the replacement fails",
         [](FakeHost& h) { h.move_fails.insert("C:\\app\\app.tolvan_new"); }, "replace_failed"},
        {"the lock cannot be taken", [](FakeHost& h) { h.lock_fails = true; }, "stage_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost quiet = host;
        // The old program is stopped, so the fault in each case is the only thing in the way of
        // the update. The job still names a failure page, which makes the shell_execute check
        // below meaningful.
        quiet.processes[0].running = false;
        quiet.add_file(kJob, job_file_text({{"site_2_down", "http://127.0.0.1/app.exe"},
                                            {"name_2_write_noext", "app"},
                                            {"page_2_open_when_fail", "http://example.test/manual"},
                                            {"mode_2_quiet", "1"}}));
        c.fault(quiet);
        run_update(quiet);
        const Text log = quiet.files[kStaging + "\\app.log"];
        EXPECT_NE(log.find(Text("result ") + c.word), Text::npos) << log;
        EXPECT_EQ(quiet.count_calls("message_box"), 0);
        EXPECT_EQ(quiet.count_calls("shell_execute"), 0);
        EXPECT_EQ(quiet.files[kTarget], "old build");
        EXPECT_EQ(quiet.exit_code, 0);
    }
}

// The progress window is the publisher's to ask for, never shown where no one is at the
// screen; its Cancel ends the run as the user's choice, told by no box, the old build kept.
TEST_F(WholeRun, ProgressIsShownWhenAskedAndItsCancelEndsTheRunUntouched) {
    // keys are added to the two that every job needs; shown and cancelled say what the window
    // does, and word is the logged result.
    struct Case {
        const char* what;
        std::vector<std::pair<Text, Text>> keys;
        bool shown, cancelled;
        const char* word;  // null: the job is refused
    };
    const Case cases[] = {
        {"not asked", {}, false, false, "updated"},
        {"asked", {{"show_2_progress", "1"}}, true, false, "updated"},
        {"asked, then cancelled", {{"show_2_progress", "1"}}, true, true, "cancelled"},
        {"asked, quiet",
         {{"show_2_progress", "1"}, {"mode_2_quiet", "1"}},
         false,
         false,
         "updated"},
        {"asked otherwise than 1", {{"show_2_progress", "yes"}}, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost machine = host;
        machine.processes[0].running = false;
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", "http://127.0.0.1/app.exe"},
                                                {"name_2_write_noext", "app"}};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        machine.add_file(kJob, job_file_text(keys));
        // Clearing the downloads alone would give download_failed, as in the quiet test. The
        // summary that begins with "cancelled" is what marks this missing download as the user's
        // choice.
        if (c.cancelled) {
            machine.downloads.clear();
            machine.fetch_summary = "cancelled, status 200, 4096 of 300000 bytes";
        }
        run_update(machine);
        // When no window is shown, its title and Cancel label must stay empty, so the same three
        // checks serve both outcomes.
        EXPECT_EQ(machine.count_calls("show_fetch_progress"), c.shown ? 1 : 0);
        EXPECT_EQ(machine.progress_title, c.shown ? message_title(machine) : Text());
        EXPECT_EQ(machine.progress_cancel, c.shown ? progress_cancel_label(machine) : Text());
        const Text log = machine.files[kStaging + "\\app.log"];
        // The null word has to be tested first, because adding a null pointer to a Text is
        // undefined. A refused job is recognised by the missing fetch: "yes" is not read as 1, nor
        // is the key ignored.
        if (c.word)
            EXPECT_NE(log.find(Text("result ") + c.word), Text::npos) << log;
        else
            EXPECT_EQ(machine.count_calls("http_read_file"), 0) << "the job is refused";
        if (c.cancelled) {
            EXPECT_TRUE(machine.messages.empty()) << "the user chose it: no box tells of it";
            EXPECT_EQ(machine.files[kTarget], "old build");
        }
    }
}

}  // namespace
}  // namespace tsj
