#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/update_run.h"
#include "host/http_transfer.h"
#include "job/file_remover.h"
#include "job/messages.h"
#include "job/replacement_stage.h"
#include "tests/support/fake_host.h"
#include "tests/support/sha256.h"

namespace tsj {
namespace {

const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kTarget = "C:\\app\\app.exe";
const Text kNew = "C:\\app\\app.tolvan_new";
const Text kPage = "https://example.test/download";

class ReplacementStage : public ::testing::Test {
protected:
    void SetUp() override { job({}); }

    void job(std::vector<std::pair<Text, Text>> extra) {
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", "http://127.0.0.1/app.exe"},
                                                {"name_2_write_noext", "app"},
                                                {"name_2_show", "App 2.0"},
                                                {"page_2_open_when_fail", kPage}};
        keys.insert(keys.end(), extra.begin(), extra.end());
        host.add_file(kJob, job_file_text(keys));
        host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
        context = RunContext();
        EXPECT_TRUE(check_job(host, context));
        staged = context.staged_exe_path();
        // What the download stage hands on after staging build.
        host.add_file(staged, build);
        context.build = CheckedBuild{build, sha256_hex_of(build)};
        host.calls.clear();
    }
    long at(const Text& call) const {
        return std::find(host.calls.begin(), host.calls.end(), call) - host.calls.begin();
    }

    FakeHost host;
    RunContext context;
    Text staged;
    const Bytes build = fake_pe_image("v2");
};

TEST_F(ReplacementStage, MissingStagedExecutableDoesNothing) {
    host.files.erase(staged);
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.started.runs = true;
    const std::map<Text, Bytes> before = host.files;
    run_replacement_stage(host, context);
    // Nothing but its line in the log, where a log is open.
    for (auto file = host.files.begin(); file != host.files.end();)
        file = file->first.size() > 4 && file->first.compare(file->first.size() - 4, 4, ".log") == 0
                   ? host.files.erase(file)
                   : std::next(file);
    EXPECT_EQ(host.files, before);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.processes.size(), 1u) << "nothing started";
    EXPECT_TRUE(host.processes[0].running);
}

TEST_F(ReplacementStage, FirstInstallationRenamesTheBuildIntoPlaceAndStartsIt) {
    host.started.runs = true;
    run_replacement_stage(host, context);
    EXPECT_EQ(host.messages, std::vector<Text>{ready_notice(host, "App 2.0")});
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_FALSE(host.has_file(staged)) << "nothing stale stays in the staging folder";
    EXPECT_EQ(host.attributes[kTarget] & kAttributeHidden, 0u)
        << "the program itself is not hidden";
    EXPECT_EQ(host.running_count(kTarget), 1) << "the new build started";
}

TEST_F(ReplacementStage, EndsOnlyTheTargetsOwnInstancesAndSwapsInOneRename) {
    const Text elsewhere = "C:\\other\\app.exe", viewer = "C:\\tools\\viewer.exe";
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({elsewhere, "", true, true});
    host.processes.push_back({viewer, "app.exe", true, true});
    Bytes beside_target_at_notice;
    int running_at_notice = 0;
    host.on_message_box = [&](FakeHost& h) {
        beside_target_at_notice = h.files[kNew];
        running_at_notice = h.running_count(kTarget);
    };
    // The target holds the old build whole at each pass: it is never deleted on its own.
    std::set<Bytes> target_at_passes;
    host.on_terminate_process = [&](FakeHost& h) {
        target_at_passes.insert(h.has_file(kTarget) ? h.files[kTarget] : "<none>");
    };
    run_replacement_stage(host, context);

    EXPECT_EQ(beside_target_at_notice, build)
        << "the new build waits beside the target before the notice";
    EXPECT_EQ(running_at_notice, 2) << "nothing is ended before the notice is closed";
    EXPECT_EQ(target_at_passes, std::set<Bytes>{"old build"});
    EXPECT_EQ(host.running_count(kTarget), 0);
    EXPECT_EQ(host.running_count(elsewhere), 1) << "a program of the same name elsewhere";
    EXPECT_EQ(host.running_count(viewer), 1) << "a window titled like the target";
    EXPECT_EQ(host.count_calls("terminate_process(" + kTarget + ")"), 1000);
    EXPECT_EQ(host.files[kTarget], build);
    // The fake keeps no unflushed writes to drop, so that the flush is seen only as the call.
    EXPECT_EQ(host.count_calls("write_held_file_durably(" + kNew + ")"), 1);
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_EQ(host.messages, std::vector<Text>{ready_notice(host, "App 2.0")});
}

// Another program may write the file beside the target while the passes end the old one: the
// look right before the swap sees it, and nothing is installed.
TEST_F(ReplacementStage, BuildChangedDuringTheEndingPassesIsNeverInstalled) {
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.on_terminate_process = [&](FakeHost& h) {
        if (h.has_file(kNew)) h.files[kNew] = fake_pe_image("written during the passes");
    };
    run_replacement_stage(host, context);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_FALSE(host.has_file(kNew));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1], replacement_failure_message(host));
}

TEST_F(ReplacementStage, RunningTargetIsAskedToCloseAfterTheNoticeAndOnlyWhatCannotBeAskedIsEnded) {
    const Text elsewhere = "C:\\other\\app.exe";
    host.add_file(kTarget, "old build");
    FakeHost::Process saves{kTarget, "", true, true}, windowless{kTarget, "", true, true},
        other{elsewhere, "", true, true};
    saves.closes_when_asked = other.closes_when_asked = true;
    host.processes = {saves, windowless, other};
    int running_at_notice = 0;
    host.on_message_box = [&](FakeHost& h) { running_at_notice = h.running_count(kTarget); };
    run_replacement_stage(host, context);

    const Text ask =
        "ask_to_close(" + kTarget + ", " + std::to_string(close_wait_seconds() * 1000) + ")";
    EXPECT_EQ(host.count_calls(ask), 1);
    EXPECT_EQ(running_at_notice, 2) << "asked only after the notice";
    EXPECT_EQ(host.count_calls("terminate_process(" + kTarget + ")"), 1000)
        << "the ending passes, unchanged";
    EXPECT_FALSE(host.processes[0].running);
    EXPECT_FALSE(host.processes[1].running) << "one that cannot be asked is ended by force";
    EXPECT_TRUE(host.processes[0].saved) << "asked first, ended after the wait";
    EXPECT_TRUE(host.processes[2].running) << "a program of the same name elsewhere is not asked";
    EXPECT_EQ(host.files[kTarget], build);
}

// Whose user answered the program's own "save changes?" with Cancel, or not in time: ending
// it would lose what they chose to keep. The install waits for it as for Later, and nothing,
// also no instance that could not be asked, is ended meanwhile.
TEST_F(ReplacementStage, ProgramKeptOpenByItsUserIsNeverEndedAndIsUpdatedOnceClosed) {
    host.add_file(kTarget, "old build");
    FakeHost::Process kept{kTarget, "", true, true};
    kept.refuses_when_asked = true;
    host.processes = {kept};
    int pauses = 0;
    Bytes target_while_open;
    host.on_pause = [&](FakeHost& h) {
        if (++pauses == 3) {
            target_while_open = h.files[kTarget];
            h.processes[0].running = false;  // the user saves and quits, as they chose
        }
    };
    run_replacement_stage(host, context);
    EXPECT_EQ(host.count_calls("terminate_process"), 0) << "nothing is ended by force";
    EXPECT_EQ(target_while_open, "old build") << "untouched while it runs";
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_FALSE(host.has_file(staged));
    EXPECT_EQ(host.count_calls("run_program"), 0) << "the user closed it; it stays closed";
    EXPECT_EQ(host.messages.size(), 1u) << "no failure message";
}

TEST_F(ReplacementStage, InstanceThatCannotBeAskedIsNotEndedWhileAnotherIsKeptOpen) {
    host.add_file(kTarget, "old build");
    FakeHost::Process kept{kTarget, "", true, true}, windowless{kTarget, "", true, true};
    kept.refuses_when_asked = true;
    host.processes = {kept, windowless};
    host.on_pause = [](FakeHost& h) { h.processes[0].running = false; };
    run_replacement_stage(host, context);
    EXPECT_EQ(host.count_calls("terminate_process"), 0);
    EXPECT_TRUE(host.processes[1].running);
    EXPECT_EQ(host.files[kTarget], "old build") << "it still runs the old build at the end";
    EXPECT_EQ(host.count_calls("pause("), int(later_wait_seconds())) << "the wait is bounded";
    EXPECT_FALSE(host.has_file(kNew)) << "nothing of the updater's stays beside the target";
    EXPECT_EQ(host.files[staged], build) << "staged for the next run";
    EXPECT_EQ(host.count_calls("shell_execute"), 0) << "nothing failed";
}

// Later: the old program keeps running untouched, asked and ended by nothing; the build is
// put in place once the user has quit, and the program is not started again.
TEST_F(ReplacementStage, LaterInstallsOnceTheProgramHasClosedWithoutAskingOrEndingIt) {
    host.add_file(kTarget, "old build");
    FakeHost::Process running{kTarget, "", true, true};
    running.closes_when_asked = true;  // would close if asked: Later must not ask
    host.processes = {running};
    host.answer = Answer::later;
    host.on_pause = [pauses = 0](FakeHost& h) mutable {
        if (++pauses == 5) h.processes[0].running = false;
    };
    run_replacement_stage(host, context);
    ASSERT_EQ(host.choices.size(), 1u);
    EXPECT_EQ(host.choices[0].ok, notice_choices(host, false).ok);
    EXPECT_EQ(host.choices[0].later, notice_choices(host, false).later);
    EXPECT_TRUE(host.choices[0].skip.empty()) << "a download job has no version to skip";
    EXPECT_EQ(host.count_calls("ask_to_close"), 0);
    EXPECT_EQ(host.count_calls("terminate_process"), 0);
    EXPECT_EQ(host.count_calls("pause("), 5);
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_EQ(host.count_calls("run_program"), 0);
    EXPECT_FALSE(host.has_file(staged));
}

// The program has closed and the rename still fails (a scanner holds the target): that is a
// failure at once, not a day of tries.
TEST_F(ReplacementStage, TargetThatCannotBeReplacedAfterTheProgramClosedFailsAtOnce) {
    host.add_file(kTarget, "old build");
    host.processes = {{kTarget, "", true, true}};
    host.answer = Answer::later;
    host.move_fails.insert(kNew);
    host.on_pause = [](FakeHost& h) { h.processes[0].running = false; };
    run_replacement_stage(host, context);
    EXPECT_EQ(host.count_calls("pause("), 1);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_EQ(host.messages.back(), replacement_failure_message(host));
}

// A build swapped beside the target during the long wait is never installed.
TEST_F(ReplacementStage, BuildChangedDuringTheWaitIsNeverInstalled) {
    host.add_file(kTarget, "old build");
    host.processes = {{kTarget, "", true, true}};
    host.answer = Answer::later;
    host.on_pause = [](FakeHost& h) {
        h.files[kNew] = fake_pe_image("not the publisher's");
        h.processes[0].running = false;
    };
    run_replacement_stage(host, context);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_EQ(host.messages.back(), replacement_failure_message(host));
}

TEST_F(ReplacementStage, NothingIsAskedToCloseWithoutAnOldExecutable) {
    run_replacement_stage(host, context);
    EXPECT_EQ(host.count_calls("ask_to_close"), 0);
}

// Counted between the last pass and the check before the swap: the last pass's own pump and
// the stage's, whatever the log writes in between.
TEST_F(ReplacementStage, EndingPassesAreFollowedByAPumpOfTheStagesOwn) {
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    run_replacement_stage(host, context);
    ASSERT_EQ(host.files[kTarget], build);
    const Calls& c = host.calls;
    const auto last_pass = std::find(c.rbegin(), c.rend(), "terminate_process(" + kTarget + ")");
    ASSERT_NE(last_pass, c.rend());
    const auto check_before_swap = std::find(last_pass.base(), c.end(), "held_file_unchanged");
    ASSERT_NE(check_before_swap, c.end());
    EXPECT_EQ(std::count(last_pass.base(), check_before_swap, Text("process_events")), 2);
}

TEST_F(ReplacementStage, TargetThatCannotBeReplacedStaysWithItsProgramRunning) {
    host.add_file(kTarget, "old build");
    host.processes.push_back(
        {kTarget, "", false, true});  // cannot be ended: its image stays locked
    run_replacement_stage(host, context);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_EQ(host.running_count(kTarget), 1);
    EXPECT_EQ(host.count_calls("replace_file("), 100);
    host.run_late_deletes();
    EXPECT_EQ(host.files[kTarget], "old build") << "nothing can delete the target late";
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_TRUE(host.has_file(staged));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1], replacement_failure_message(host));
    EXPECT_EQ(host.opened, std::vector<Text>{kPage});
}

TEST_F(ReplacementStage, NoNoticeShownMeansNothingIsEnded) {
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.no_message_box = true;
    run_replacement_stage(host, context);
    EXPECT_EQ(host.running_count(kTarget), 1);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_EQ(host.files[staged], build) << "kept for a later run";
}

TEST_F(ReplacementStage, OnlyTheCheckedBytesAreEverInstalled) {
    const Bytes evil = fake_pe_image("not the publisher's");
    // Swapped in the staging folder after the download stage: the bytes that were checked go
    // beside the target, never the file.
    job({{"sha256_2_verify", host.sha256_hex(build)}});
    host.add_file(kTarget, "old build");
    host.files[staged] = evil;
    run_replacement_stage(host, context);
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_EQ(host.count_calls("hold_file(" + staged + ")"), 0);

    // Swapped beside the target while the notice is open: the held file tells.
    for (const bool pinned : {true, false}) {
        FakeHost fresh;
        host = fresh;
        job(pinned ? std::vector<std::pair<Text, Text>>{{"sha256_2_verify", host.sha256_hex(build)}}
                   : std::vector<std::pair<Text, Text>>{});
        host.add_file(kTarget, "old build");
        host.on_message_box = [&](FakeHost& h) {
            if (h.messages.size() == 1) h.files[kNew] = evil;
        };
        run_replacement_stage(host, context);
        EXPECT_EQ(host.files[kTarget], "old build") << pinned;
        EXPECT_EQ(host.messages.back(), replacement_failure_message(host)) << pinned;
        EXPECT_FALSE(host.has_file(kNew)) << pinned;
    }
}

TEST_F(ReplacementStage, OnlyWebAddressesAreHandedToTheShell) {
    const std::pair<Text, bool> cases[] = {
        {"http://example.test/x", true},
        {"HTTPS://example.test/x", true},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"C:\\Windows\\notepad.exe", false},
        {"calc", false},
        {"", false},
        {"javascript:alert(1)", false},
        {"http:", false},
        {"http://", false},
        {"HTTPS://", false},
        {"http://h", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_web_address(c.first), c.second) << c.first;
        FakeHost fresh;
        host = fresh;
        host.add_file(kJob, job_file_text({{"page_2_open_when_fail", c.first}}));
        context.job = read_job(host, kJob);
        host.add_file(staged, build);
        context.build = CheckedBuild{build, sha256_hex_of(build)};
        host.add_file(kTarget, "old build");
        host.move_fails.insert(kNew);
        run_replacement_stage(host, context);
        EXPECT_EQ(host.opened, c.second ? std::vector<Text>{c.first} : std::vector<Text>{})
            << c.first;
    }
}

// A run killed while it started the new build left the target holding the checked build; the
// rerun's swap then fails (the new build runs, its image locked), which is no failure at all.
TEST_F(ReplacementStage, SwapOntoATargetThatAlreadyIsTheCheckedBuildIsAnUpdate) {
    host.add_file(kTarget, build);
    host.move_fails.insert(kNew);
    run_replacement_stage(host, context);
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_FALSE(host.has_file(kNew)) << "nothing of the updater's stays beside the target";
    EXPECT_EQ(host.count_calls("run_program(\"" + kTarget + "\")"), 1);
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(host.messages, std::vector<Text>{ready_notice(host, "App 2.0")})
        << "no failure message";
}

TEST_F(ReplacementStage, AbsentDisplayNameLeavesTheQuotesEmpty) {
    host.add_file(
        kJob, job_file_text({{"site_2_down", "http://h/a.exe"}, {"name_2_write_noext", "app"}}));
    context.job = read_job(host, kJob);
    run_replacement_stage(host, context);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages[0], ready_notice(host, ""));
}

}  // namespace
}  // namespace tsj
