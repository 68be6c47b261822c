#include <gtest/gtest.h>

#include "app/update_run.h"
#include "job/file_remover.h"
#include "job/messages.h"
#include "job/replacement_stage.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

using Calls = std::vector<Text>;

const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan\\";
const Text kStaged = kStaging + "app.exe";
const Text kBackup = kStaging + "app.old";
const Text kTarget = "C:\\app\\app.exe";
const Text kPage = "https://example.test/download";

class ReplacementStage : public ::testing::Test {
protected:
    void SetUp() override {
        removal_list_create();
        host.add_file(kJob, job_file_text({{"site_2_down", "http://127.0.0.1/app.exe"},
                                           {"name_2_write_noext", "app"},
                                           {"name_2_show", "App 2.0"},
                                           {"page_2_open_when_fail", kPage}}));
        host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
        EXPECT_TRUE(check_job(host, context));
        host.add_file(kStaged, "new build");
        host.calls.clear();
    }
    void TearDown() override { removal_list_free(); }

    FakeHost host;
    RunContext context;
};

TEST_F(ReplacementStage, MissingStagedExecutableDoesNothing) {
    host.files.erase(kStaged);
    run_replacement_stage(host, context);
    EXPECT_EQ(host.calls_without_events(), Calls{"file_exists(" + kStaged + ")"});
}

TEST_F(ReplacementStage, FirstInstallationMovesTheBuildInAndStartsIt) {
    run_replacement_stage(host, context);
    EXPECT_EQ(host.messages, std::vector<Text>{ready_notice("App 2.0")});
    EXPECT_EQ(host.files[kTarget], "new build");
    EXPECT_FALSE(host.has_file(kStaged));
    EXPECT_EQ(host.count_calls("terminate_process"), 0) << "nothing to end without an old executable";
    const Calls c = host.calls_without_events();
    EXPECT_EQ(c.back(), "run_program(\"" + kTarget + "\", nowait, 2)");
}

TEST_F(ReplacementStage, EndsBothRunningInstancesBeforeTheMove) {
    host.add_file(kTarget, "old build");
    host.processes.push_back({"app.exe", "", true, true});
    host.processes.push_back({"app.exe", "", true, true});
    // The old executable is only deletable once its processes are gone.
    bool notice_closed = false;
    host.on_message_box = [&](FakeHost&) { notice_closed = true; };
    run_replacement_stage(host, context);
    EXPECT_TRUE(notice_closed);
    EXPECT_EQ(host.running_count("app.exe"), 0);
    EXPECT_EQ(host.count_calls("terminate_process(app.exe)"), 1000);
    EXPECT_EQ(host.files[kTarget], "new build");
    EXPECT_FALSE(host.has_file(kBackup)) << "the copy goes once the new build is in place";
    EXPECT_EQ(host.count_calls("run_program"), 1);
    EXPECT_EQ(host.count_calls("shell_execute"), 0);

    // Notice, then removal, then one pump, then the move.
    const Calls& all = host.calls;
    const auto at = [&](const Text& call) {
        return std::find(all.begin(), all.end(), call) - all.begin();
    };
    const auto move = at("move_file(" + kStaged + ", " + kTarget + ")");
    EXPECT_LT(at("message_box(0x40000, " + message_title() + ")"), at("terminate_process(app.exe)"));
    EXPECT_LT(at("delete_file(" + kTarget + ")"), move);
}

TEST_F(ReplacementStage, FailedMovePutsTheOldExecutableBackAndOpensThePage) {
    host.add_file(kTarget, "old build");
    host.move_fails.insert(kStaged);
    run_replacement_stage(host, context);
    EXPECT_EQ(host.files[kTarget], "old build") << "the user keeps a working program";
    EXPECT_TRUE(host.has_file(kStaged));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1], replacement_failure_message());
    EXPECT_EQ(host.count_calls("run_program"), 0);
    const Calls c = host.calls_without_events();
    EXPECT_EQ(c.back(), "shell_execute(4, " + kPage + ")");
}

TEST_F(ReplacementStage, UndeletableOldExecutableIsNeverOverwritten) {
    host.add_file(kTarget, "old build");
    host.undeletable.insert(kTarget);
    host.processes.push_back({"app.exe", "", false, true});
    run_replacement_stage(host, context);
    EXPECT_EQ(host.count_calls("start_delete_process(" + kTarget + ")"), 1);
    EXPECT_EQ(host.count_calls("move_file(" + kStaged), 0)
        << "the late delete could reach a build moved to the same path";
    EXPECT_EQ(host.files[kTarget], "old build");
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1], replacement_failure_message());
    EXPECT_EQ(host.count_calls("shell_execute(4, " + kPage + ")"), 1);
}

TEST_F(ReplacementStage, OldProgramIsLeftAloneWhenItCannotBeBackedUp) {
    host.add_file(kTarget, "old build");
    host.copy_fails.insert(kTarget);
    host.processes.push_back({"app.exe", "", true, true});
    run_replacement_stage(host, context);
    EXPECT_EQ(host.running_count("app.exe"), 1);
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_EQ(host.messages.back(), replacement_failure_message());
}

TEST_F(ReplacementStage, OnlyWebAddressesAreHandedToTheShell) {
    const std::pair<Text, bool> cases[] = {
        {"http://example.test/x", true}, {"HTTPS://example.test/x", true},
        {"file:///C:/Windows/system32/calc.exe", false}, {"C:\\Windows\\notepad.exe", false},
        {"calc", false}, {"", false}, {"javascript:alert(1)", false}, {"http:", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_web_address(c.first), c.second) << c.first;
        FakeHost fresh;
        host = fresh;
        host.add_file(kJob, job_file_text({{"page_2_open_when_fail", c.first}}));
        host.add_file(kStaged, "new build");
        host.move_fails.insert(kStaged);
        run_replacement_stage(host, context);
        EXPECT_EQ(host.count_calls("shell_execute("), c.second ? 1 : 0) << c.first;
    }
}

TEST_F(ReplacementStage, AbsentDisplayNameLeavesTheQuotesEmpty) {
    host.add_file(kJob, job_file_text({{"site_2_down", "http://h/a.exe"}, {"name_2_write_noext", "app"}}));
    run_replacement_stage(host, context);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages[0], ready_notice(""));
}

}  // namespace
}  // namespace tsj
