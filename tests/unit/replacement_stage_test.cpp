#include <gtest/gtest.h>

#include <algorithm>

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
    run_replacement_stage(host, context);
    Calls c = host.calls_without_events();
    c.erase(std::remove_if(c.begin(), c.end(),
                           [](const Text& call) { return call.rfind("append_log(", 0) == 0; }),
            c.end());
    EXPECT_EQ(c, Calls{"file_exists(" + staged + ")"}) << "nothing but its line in the log";
}

TEST_F(ReplacementStage, FirstInstallationRenamesTheBuildIntoPlaceAndStartsIt) {
    run_replacement_stage(host, context);
    EXPECT_EQ(host.messages, std::vector<Text>{ready_notice(host, "App 2.0")});
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_FALSE(host.has_file(staged)) << "nothing stale stays in the staging folder";
    EXPECT_EQ(host.attributes[kTarget] & kAttributeHidden, 0u)
        << "the program itself is not hidden";
    EXPECT_EQ(host.count_calls("terminate_process"), 0)
        << "nothing to end without an old executable";
    EXPECT_EQ(host.calls_without_events().back(), "run_program(\"" + kTarget + "\")");
}

TEST_F(ReplacementStage, EndsOnlyTheTargetsOwnInstancesAndSwapsInOneRename) {
    const Text elsewhere = "C:\\other\\app.exe", viewer = "C:\\tools\\viewer.exe";
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({elsewhere, "", true, true});
    host.processes.push_back({viewer, "app.exe", true, true});
    Bytes beside_target_at_notice;
    host.on_message_box = [&](FakeHost& h) { beside_target_at_notice = h.files[kNew]; };
    run_replacement_stage(host, context);

    EXPECT_EQ(beside_target_at_notice, build)
        << "the new build waits beside the target before the notice";
    EXPECT_EQ(host.running_count(kTarget), 0);
    EXPECT_EQ(host.running_count(elsewhere), 1) << "a program of the same name elsewhere";
    EXPECT_EQ(host.running_count(viewer), 1) << "a window titled like the target";
    EXPECT_EQ(host.count_calls("terminate_process(" + kTarget + ")"), 1000);
    EXPECT_EQ(host.files[kTarget], build);
    EXPECT_EQ(host.count_calls("delete_file(" + kTarget + ")"), 0)
        << "the target is never deleted on its own";
    EXPECT_EQ(host.count_calls("write_held_file_durably(" + kNew + ")"), 1);
    EXPECT_LT(at("message_box(" + message_title(host) + ")"),
              at("terminate_process(" + kTarget + ")"));
    EXPECT_LT(at("held_file_unchanged"), at("replace_file(" + kNew + ", " + kTarget + ")"))
        << "checked again right before the swap";
    EXPECT_EQ(host.count_calls("shell_execute"), 0);
}

TEST_F(ReplacementStage, RunningTargetIsAskedToCloseAfterTheNoticeAndOnlyWhatRunsOnIsEnded) {
    const Text elsewhere = "C:\\other\\app.exe";
    host.add_file(kTarget, "old build");
    FakeHost::Process saves{kTarget, "", true, true}, ignores{kTarget, "", true, true},
        other{elsewhere, "", true, true};
    saves.closes_when_asked = other.closes_when_asked = true;
    host.processes = {saves, ignores, other};
    run_replacement_stage(host, context);

    const Text ask =
        "ask_to_close(" + kTarget + ", " + std::to_string(close_wait_seconds() * 1000) + ")";
    EXPECT_EQ(host.count_calls(ask), 1);
    EXPECT_LT(at("message_box(" + message_title(host) + ")"), at(ask));
    EXPECT_LT(at(ask), at("terminate_process(" + kTarget + ")"))
        << "asked first, ended after the wait";
    EXPECT_EQ(host.count_calls("terminate_process(" + kTarget + ")"), 1000)
        << "the ending passes, unchanged";
    EXPECT_FALSE(host.processes[0].running);
    EXPECT_FALSE(host.processes[1].running) << "ended by force after the wait";
    EXPECT_TRUE(host.processes[2].running) << "a program of the same name elsewhere is not asked";
    EXPECT_EQ(host.files[kTarget], build);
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
    EXPECT_EQ(host.count_calls("start_delete_process"), 0) << "nothing can delete the target late";
    EXPECT_FALSE(host.has_file(kNew));
    EXPECT_TRUE(host.has_file(staged));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1], replacement_failure_message(host));
    EXPECT_EQ(host.calls_without_events().back(), "shell_execute(" + kPage + ")");
}

TEST_F(ReplacementStage, NoNoticeShownMeansNothingIsEnded) {
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.no_message_box = true;
    run_replacement_stage(host, context);
    EXPECT_EQ(host.running_count(kTarget), 1);
    EXPECT_EQ(host.count_calls("terminate_process"), 0);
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
        EXPECT_EQ(host.count_calls("shell_execute("), c.second ? 1 : 0) << c.first;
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
    EXPECT_EQ(host.count_calls("shell_execute("), 0);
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
