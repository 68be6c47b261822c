#include <gtest/gtest.h>

#include <algorithm>

#include "app/update_run.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/guarded_writer.h"
#include "job/kept_part.h"
#include "job/messages.h"
#include "job/run_log.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

// Serves both as the job's address and as the index into the host's downloads, so the two have to
// agree for a fetch to find its bytes.
const Text kUrl = "http://127.0.0.1:8080/app.exe";
// The host's run directory is C:\app unless a test changes run_dir, and check_job looks for the
// job there.
const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan\\";

class DownloadStage : public ::testing::Test {
protected:
    // Writes a job with the two basic keys plus the extra ones, and checks it into the context.
    // The recorded calls are cleared last, so later counts begin with the stage. Anything a test
    // places at a staged path has to be added after this call, when the path is known.
    void job(std::vector<std::pair<Text, Text>> extra = {}) {
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", kUrl},
                                                {"name_2_write_noext", "app"}};
        keys.insert(keys.end(), extra.begin(), extra.end());
        host.add_file(kJob, job_file_text(keys));
        // With this folder present, staging happens apart from the updater's own folder, which the
        // stage refuses to use.
        host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
        ASSERT_TRUE(check_job(host, context));
        host.calls.clear();
    }

    FakeHost host;
    RunContext context;
};

TEST_F(DownloadStage, StagesTheFetchedBuildUnderItsFinalName) {
    job();
    const Bytes build = fake_pe_image("v2");
    host.downloads[kUrl] = build;
    EXPECT_TRUE(run_download_stage(host, context));
    EXPECT_EQ(host.files[context.staged_exe_path()], build);
    EXPECT_FALSE(host.has_file(context.staged_download_path));
    EXPECT_TRUE(host.attributes.empty()) << "the staged download is not hidden";
    // The writer's one pass of ending processes is for the download's own file.
    EXPECT_EQ(host.count_calls("terminate_process(" + context.staged_download_path + ")"), 1);
    EXPECT_EQ(host.count_calls("terminate_process("), 1);
}

TEST_F(DownloadStage, StaleStagedExecutableIsRemovedWithoutEndingProcesses) {
    job();
    host.add_file(context.staged_exe_path(), "old");
    host.processes.push_back({context.staged_exe_path(), "", true, true});
    host.downloads[kUrl] = fake_pe_image();
    EXPECT_TRUE(run_download_stage(host, context));
    EXPECT_EQ(host.running_count(context.staged_exe_path()), 1);
    EXPECT_EQ(host.files[context.staged_exe_path()], fake_pe_image());

    // Removed before the fetch: one that fails leaves no stale build to be installed later.
    FakeHost offline;
    host = offline;
    job();
    host.add_file(context.staged_exe_path(), "old");
    EXPECT_FALSE(run_download_stage(host, context));
    EXPECT_FALSE(host.has_file(context.staged_exe_path()));
}

TEST_F(DownloadStage, EarlierStagedDownloadIsReplacedByExactlyTheFetchedBytes) {
    job();
    host.add_file(context.staged_download_path, Bytes(5000, 'x'));
    host.downloads[kUrl] = fake_pe_image("new");
    EXPECT_TRUE(run_download_stage(host, context));
    EXPECT_EQ(host.files[context.staged_exe_path()], fake_pe_image("new"));
    EXPECT_FALSE(host.has_file(context.staged_download_path));
}

// Counted between the writer's last write and the rename: the attempt's own pump and the
// stage's, whatever the log writes in between.
TEST_F(DownloadStage, WriterIsFollowedByAPumpOfTheStagesOwn) {
    job();
    host.downloads[kUrl] = fake_pe_image("v2");
    ASSERT_TRUE(run_download_stage(host, context));
    const Calls& c = host.calls;
    // Searching from the end finds the final write even if the writer had to try more than once.
    // The base() of a reverse iterator points just past the element found, so the range starts
    // with the call after that write.
    const auto last_write =
        std::find(c.rbegin(), c.rend(), "write_held_file(" + context.staged_download_path + ")");
    ASSERT_NE(last_write, c.rend());
    const auto rename = std::find(
        last_write.base(), c.end(),
        "rename_file(" + context.staged_download_path + ", " + context.staged_exe_path() + ")");
    ASSERT_NE(rename, c.end());
    // One pump alone would mean that either the writer's attempt or the stage had lost its own.
    EXPECT_EQ(std::count(last_write.base(), rename, Text("process_events")), 2);
}

TEST_F(DownloadStage, FailedRenameShowsTheMessageOnceAndEndsTheRun) {
    job();
    host.add_file(context.staged_exe_path(), "locked");
    host.undeletable.insert(context.staged_exe_path());
    host.downloads[kUrl] = fake_pe_image();
    EXPECT_FALSE(run_download_stage(host, context));
    ASSERT_EQ(host.messages, std::vector<Text>{rename_failure_message(host)});
    EXPECT_FALSE(host.has_file(context.staged_download_path)) << "no download is left to go stale";
    EXPECT_EQ(host.files[context.staged_exe_path()], "locked");
}

// A full disk: later calls that succeed (opening the cut file to compare it) reset the
// system's code on Windows, so the log must name the failed write's own.
TEST_F(DownloadStage, WriteThatFailsLogsItsOwnErrorCode) {
    job();
    host.downloads[kUrl] = fake_pe_image("v2");
    // The fault has to outlast the writer's retries: a failed write followed by a good one would
    // still stage the build.
    host.faults["write_held_file"] = FakeHost::Fault{1, true};
    // An arbitrary earlier or later code would not do: this same number must turn up in the log
    // line below.
    host.failed_write_error = 112;
    // The log has to be started and given its file before the stage runs, or the failure line
    // would not be found in C:\log.
    log_begin(host);
    log_file(host, "C:\\log");
    EXPECT_FALSE(run_download_stage(host, context));
    EXPECT_NE(host.files["C:\\log"].find("was not written whole: " + context.staged_download_path +
                                         ", error 112"),
              Text::npos)
        << host.files["C:\\log"];
}

// run_update reads the job from the host again; the fixture's context supplies just the path to
// lock. After the refusal the old program is untouched and still running, yet the job file is gone
// and the exit code is 0.
TEST_F(DownloadStage, FailedRenameSkipsTheReplacementInAWholeRun) {
    job();
    host.add_file(context.staged_exe_path(), "locked");
    host.undeletable.insert(context.staged_exe_path());
    host.add_file("C:\\app\\app.exe", "old build");
    host.processes.push_back({"C:\\app\\app.exe", "", true, true});
    host.downloads[kUrl] = fake_pe_image();
    run_update(host);
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.files["C:\\app\\app.exe"], "old build");
    EXPECT_EQ(host.running_count("C:\\app\\app.exe"), 1);
    EXPECT_FALSE(host.has_file(kJob));
    EXPECT_EQ(host.exit_code, 0);
}

// Each refused body must leave no staged executable and no download, and show exactly one message,
// the same for all reasons.
TEST_F(DownloadStage, NothingButTheNewBuildIsEverStaged) {
    const Bytes build = fake_pe_image("v2");
    const Text good_sha = host.sha256_hex(build);
    Text upper_sha = good_sha;
    // The cast matters because toupper is undefined for negative char values.
    for (char& ch : upper_sha) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    Bytes bad_offset = build;
    bad_offset[0x3C] = char(0xF0);  // PE header offset outside the file
    struct Case {
        const char* what;
        Bytes body;
        Text sha;
        bool accepted;
    };
    // The cut file keeps 0x30 = 48 bytes and so ends before the offset field at 0x3C = 60. An
    // empty digest here means that the key is left out of the job, whereas the malformed 1234 is
    // written and refuses even a good build.
    const Case cases[] = {
        {"failed fetch", Bytes(), "", false},
        {"html error page", "<html>404 Not Found</html>", "", false},
        {"cut file", build.substr(0, 0x30), "", false},
        {"PE offset outside the file", bad_offset, "", false},
        {"wrong sha256", build, Text(64, 'a'), false},
        {"malformed sha256", build, "1234", false},
        {"good build", build, "", true},
        {"good build and sha256", build, good_sha, true},
        {"good build and upper-case sha256", build, upper_sha, true},
    };
    for (const Case& c : cases) {
        // A new host and an empty context keep the files and messages of one case out of the next.
        FakeHost fresh;
        host = fresh;
        context = RunContext();
        job(c.sha.empty() ? std::vector<std::pair<Text, Text>>{}
                          : std::vector<std::pair<Text, Text>>{{"sha256_2_verify", c.sha}});
        // Left behind in every case, so both success and refusal must clear away an earlier run's
        // download.
        host.add_file(context.staged_download_path, "left by an earlier run");
        host.downloads[kUrl] = c.body;
        EXPECT_EQ(run_download_stage(host, context), c.accepted) << c.what;
        EXPECT_EQ(host.has_file(context.staged_exe_path()), c.accepted) << c.what;
        EXPECT_FALSE(host.has_file(context.staged_download_path)) << c.what;
        EXPECT_EQ(host.messages.size(), c.accepted ? 0u : 1u) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(host.messages[0], rename_failure_message(host)) << c.what;
        }
    }
}

// The fetch refuses a redirect from https to http unless the bytes are checked anyway.
TEST_F(DownloadStage, FetchIsToldWhetherADigestOrAKeyPinsTheBuild) {
    struct Case {
        const char* what;
        bool digest, key, pinned;
    } cases[] = {
        {"neither", false, false, false},
        {"a digest", true, false, true},
        {"a key", false, true, true},
        {"both", true, true, true},
    };
    for (const Case& c : cases) {
        FakeHost fresh;
        host = fresh;
        context = RunContext();
        host.build_key = c.key;
        // Starts as the opposite of the expected value, so a stage that passed nothing on would
        // fail. With neither digest nor key, for example, it starts true and must end false.
        host.fetched_pinned = !c.pinned;
        // A digest of zeros is enough, because what counts here is that a digest is present, not
        // that it matches.
        job(c.digest ? std::vector<std::pair<Text, Text>>{{"sha256_2_verify", Text(64, '0')}}
                     : std::vector<std::pair<Text, Text>>{});
        // No download is set up and the result is ignored: the question is just what the fetch was
        // told.
        run_download_stage(host, context);
        EXPECT_EQ(host.count_calls("http_read_file"), 1) << c.what;
        EXPECT_EQ(host.fetched_pinned, c.pinned) << c.what;
    }
}

// The first part sets up no download, so success can come from the staged file alone.
TEST_F(DownloadStage, StagedBuildThatPassesThePinnedDigestIsUsedWithoutFetching) {
    const Bytes build = fake_pe_image("v2");
    job({{"sha256_2_verify", host.sha256_hex(build)}});
    host.add_file(context.staged_exe_path(), build);
    EXPECT_TRUE(run_download_stage(host, context));
    EXPECT_EQ(host.count_calls("http_read_file"), 0) << "an offline rerun keeps the complete build";
    EXPECT_EQ(host.files[context.staged_exe_path()], build);

    // Another build under that name, or no digest to bind it, is fetched anew.
    for (const bool pinned : {true, false}) {
        FakeHost fresh;
        host = fresh;
        context = RunContext();
        job(pinned ? std::vector<std::pair<Text, Text>>{{"sha256_2_verify", host.sha256_hex(build)}}
                   : std::vector<std::pair<Text, Text>>{});
        // With a pin, the staged v1 does not match the digest of v2. Without one, the staged file
        // is already the right build, but nothing proves it, so it is fetched all the same.
        host.add_file(context.staged_exe_path(), pinned ? fake_pe_image("v1") : build);
        host.downloads[kUrl] = build;
        EXPECT_TRUE(run_download_stage(host, context)) << pinned;
        EXPECT_EQ(host.count_calls("http_read_file"), 1) << pinned;
        EXPECT_EQ(host.files[context.staged_exe_path()], build) << pinned;
    }
}

// A download that breaks, whether cut or cancelled, is kept for the next run of a pinned job,
// which fetches only its rest and stages the whole build as ever.
class KeptPart : public DownloadStage {
protected:
    static constexpr std::uint64_t kBreak = 3000;
    const Bytes build = fake_pe_image(Bytes(6000, 'b'));

    // One run of the download stage for a job that pins the build, or none, on a host that
    // keeps its files from the run before.
    bool run(bool pinned = true, const Text& url = kUrl) {
        context = RunContext();
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", url},
                                                {"name_2_write_noext", "app"}};
        if (pinned) keys.push_back({"sha256_2_verify", host.sha256_hex(build)});
        host.add_file(kJob, job_file_text(keys));
        host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
        host.messages.clear();
        log_begin(host);
        log_file(host, "C:\\log");
        return check_job(host, context) && run_download_stage(host, context);
    }
    // The first run, broken after kBreak bytes with summary.
    void break_first_run(const char* summary, bool pinned = true) {
        host.downloads[kUrl] = build;
        host.validators[kUrl] = "\"v1\"";
        host.breaks_at[kUrl] = kBreak;
        host.fetch_summary = summary;
        EXPECT_FALSE(run(pinned));
        host.breaks_at.clear();
        host.fetch_summary = "ok, status 206";
    }
    Text log() { return host.files["C:\\log"]; }
};

TEST_F(KeptPart, BrokenDownloadOfAPinnedBuildIsTakenUpForItsRestAlone) {
    struct Case {
        const char* what;
        const char* summary;
        const char* result;
        bool told;  // the user hears of the failure
    } cases[] = {
        {"cut past its resumes", "cut, status 200, error 56", "result download_failed", true},
        {"cancelled", "cancelled, status 200, error 0", "result cancelled", false},
    };
    for (const Case& c : cases) {
        host = FakeHost();
        break_first_run(c.summary);
        EXPECT_NE(log().find(c.result), Text::npos) << c.what << "\n" << log();
        EXPECT_EQ(host.messages.size(), c.told ? 1u : 0u) << c.what;
        EXPECT_NE(log().find("part kept: 3000 of " + std::to_string(build.size()) + " bytes"),
                  Text::npos)
            << c.what << "\n"
            << log();
        EXPECT_TRUE(host.has_file(kept_part_path(context))) << c.what;
        EXPECT_FALSE(host.has_file(context.staged_exe_path())) << c.what;

        const std::uint64_t served = host.bytes_served;
        EXPECT_TRUE(run()) << c.what;
        EXPECT_EQ(host.part_given.bytes, build.substr(0, kBreak)) << c.what;
        EXPECT_EQ(host.part_given.validator, "\"v1\"") << c.what;
        EXPECT_EQ(host.bytes_served - served, build.size() - kBreak) << c.what;
        EXPECT_EQ(host.files[context.staged_exe_path()], build) << c.what;
        EXPECT_FALSE(host.has_file(kept_part_path(context))) << c.what << ": gone once staged";
    }
}

// The part is another job's, or another build's, once the job or the server's build has
// changed: it is never joined to this one's bytes, and the build is fetched whole.
TEST_F(KeptPart, PartOfAnotherJobOrBuildIsNeverJoined) {
    struct Case {
        const char* what;
        bool pinned;
        Text url;
        Text validator;  // the server's, in the next run
        bool given;      // the next fetch is given the part
    } cases[] = {
        {"the same job and build", true, kUrl, "\"v1\"", true},
        {"another build at the address", true, kUrl, "\"v2\"", true},
        {"another address", true, "http://127.0.0.1:8080/app2.exe", "\"v1\"", false},
        {"a job that pins nothing", false, kUrl, "\"v1\"", false},
    };
    for (const Case& c : cases) {
        host = FakeHost();
        break_first_run("cut");
        // Whatever the server sends after the part, the build is whole only from its own bytes.
        host.downloads[c.url] = build;
        host.validators[c.url] = c.validator;
        const std::uint64_t served = host.bytes_served;
        EXPECT_TRUE(run(c.pinned, c.url)) << c.what;
        EXPECT_EQ(host.part_given.bytes.empty(), !c.given) << c.what;
        const bool rest = c.given && c.validator == "\"v1\"";
        EXPECT_EQ(host.bytes_served - served, rest ? build.size() - kBreak : build.size())
            << c.what;
        EXPECT_EQ(host.files[context.staged_exe_path()], build) << c.what;
        EXPECT_FALSE(host.has_file(kept_part_path(context))) << c.what;
    }
}

// Whatever lies in the part's place, no byte of it reaches a staged build: a part whose bytes
// were changed on the disk fails the build's checks and goes whole, and one that does not
// read as a part of this job is removed before the fetch.
TEST_F(KeptPart, DamagedPartIsDroppedAndNeverStaged) {
    host = FakeHost();
    break_first_run("cut");
    Bytes& kept = host.files[kept_part_path(context)];
    kept[kept.size() - 1] ^= 1;
    EXPECT_FALSE(run());
    EXPECT_NE(log().find("result hash_mismatch"), Text::npos) << log();
    EXPECT_FALSE(host.has_file(context.staged_exe_path()));
    EXPECT_FALSE(host.has_file(kept_part_path(context)));
    EXPECT_TRUE(run()) << "the run after it fetches the build whole";
    EXPECT_EQ(host.files[context.staged_exe_path()], build);

    host = FakeHost();
    break_first_run("cut");
    const Bytes good = host.files[kept_part_path(context)];
    const std::size_t bytes = good.size() - kBreak;
    const Text length = std::to_string(build.size());
    const std::size_t length_at = good.find("\"v1\"\n") + 5;
    const Text too_long = std::to_string(kMaxBuildBytes + 1);
    const struct {
        const char* what;
        Bytes text;
    } damaged[] = {
        {"empty", ""},
        {"not a part", "MZ" + Bytes(5000, 'x')},
        {"its bytes as long as its length", good + Bytes(build.size() - kBreak, 'b')},
        {"no bytes", good.substr(0, bytes)},
        {"a length past the bound",
         good.substr(0, length_at) + too_long + good.substr(length_at + length.size())},
        {"an empty validator",
         good.substr(0, good.find("\"v1\"")) + good.substr(good.find("\"v1\"") + 4)},
        {"a validator holding a control byte",
         good.substr(0, good.find("\"v1\"")) + "\"v\x01\"" + good.substr(good.find("\"v1\"") + 4)},
    };
    for (const auto& d : damaged) {
        host.files[kept_part_path(context)] = d.text;
        EXPECT_TRUE(run()) << d.what;
        EXPECT_TRUE(host.part_given.bytes.empty()) << d.what;
        EXPECT_FALSE(host.has_file(kept_part_path(context))) << d.what;
        EXPECT_EQ(host.files[context.staged_exe_path()], build) << d.what;
        host.files.erase(context.staged_exe_path());
    }
}

// A run that cannot reach the server leaves the part as it was, on the disk untouched.
TEST_F(KeptPart, OfflineRunKeepsThePartAsItWas) {
    host = FakeHost();
    break_first_run("cut");
    const Bytes kept = host.files[kept_part_path(context)];
    host.faults["http_read_file"] =
        FakeHost::Fault{host.call_counts()["http_read_file"] + 1, false};
    host.calls.clear();
    EXPECT_FALSE(run());
    EXPECT_EQ(host.files[kept_part_path(context)], kept);
    EXPECT_EQ(host.count_calls("write_data_file"), 0) << "not written again";
    host.faults.clear();
    EXPECT_TRUE(run());
    EXPECT_EQ(host.files[context.staged_exe_path()], build);
}

// Both jobs have the same text and the same name, so the run directory is the one thing that can
// separate their staging keys.
TEST_F(DownloadStage, TwoApplicationsOfOneNameNeverShareStagedFiles) {
    job();
    const Text first = context.staged_exe_path();
    host.run_dir = "C:\\other";
    RunContext second;
    host.add_file("C:\\other\\tolvan_sj.ini", host.files[kJob]);
    ASSERT_TRUE(check_job(host, second));
    EXPECT_NE(second.staged_exe_path(), first);
    EXPECT_NE(second.staging_key, context.staging_key);
    // The key starts with the job's name. As the two keys differ, the difference must lie after
    // "app-".
    EXPECT_EQ(second.staging_key.compare(0, 4, "app-"), 0) << second.staging_key;
}

TEST(DownloadStageInTheUpdatersFolder, NeverTouchesTheOldProgram) {
    // No application-data folder can be made: the staging folder is the updater's own, where
    // the staged executable would be the target itself.
    FakeHost host;
    host.uncreatable.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
    host.add_file(kJob, job_file_text({{"site_2_down", kUrl}, {"name_2_write_noext", "App"}}));
    host.add_file("C:\\app\\app.exe", "old build");
    host.downloads[kUrl] = fake_pe_image();
    RunContext context;
    ASSERT_TRUE(check_job(host, context));
    EXPECT_EQ(context.staging_dir, "C:\\app\\");
    EXPECT_FALSE(run_download_stage(host, context));
    EXPECT_EQ(host.files["C:\\app\\app.exe"], "old build");
    EXPECT_EQ(host.count_calls("delete_file"), 0);
    EXPECT_EQ(host.count_calls("http_read_file"), 0);
    EXPECT_EQ(host.messages, std::vector<Text>{rename_failure_message(host)});

    // The same through a link: the folders are compared by identity, not by text.
    FakeHost linked;
    linked.add_file(kJob, job_file_text({{"site_2_down", kUrl}, {"name_2_write_noext", "App"}}));
    linked.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
    linked.linked_folders.insert("c:\\users\\u\\appdata\\roaming\\tolvan");
    linked.add_file("C:\\app\\app.exe", "old build");
    RunContext through_link;
    ASSERT_TRUE(check_job(linked, through_link));
    EXPECT_FALSE(run_download_stage(linked, through_link));
    EXPECT_EQ(linked.count_calls("http_read_file"), 0);
    EXPECT_EQ(linked.count_calls("delete_file"), 0);
}

// Windows takes the two spellings for one folder: the text comparison alone must catch an
// updater that sits in its own staging folder when the identity check cannot answer.
TEST(DownloadStageInTheUpdatersFolder, IsFoundWhateverTheCaseOfEitherSpelling) {
    for (const Text run_dir :
         {"C:\\Users\\u\\AppData\\Roaming\\tolvan", "c:\\users\\u\\appdata\\roaming\\tolvan",
          "C:\\USERS\\U\\APPDATA\\ROAMING\\TOLVAN"}) {
        FakeHost host;
        host.run_dir = run_dir;
        host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
        host.add_file(run_dir + "\\tolvan_sj.ini",
                      job_file_text({{"site_2_down", kUrl}, {"name_2_write_noext", "app"}}));
        host.downloads[kUrl] = fake_pe_image();
        host.faults["same_folder"] = {1, true};
        RunContext context;
        ASSERT_TRUE(check_job(host, context)) << run_dir;
        EXPECT_FALSE(run_download_stage(host, context)) << run_dir;
        EXPECT_EQ(host.count_calls("http_read_file"), 0) << run_dir;
        EXPECT_EQ(host.count_calls("write_file"), 0) << run_dir;
        EXPECT_EQ(host.messages, std::vector<Text>{rename_failure_message(host)}) << run_dir;
    }
}

// Not named .exe, whose removal would end its processes anyway.
TEST(GuardedWriter, EndsWhatRunsTheOldFileAndRemovesItBeforeWriting) {
    FakeHost host;
    const Text path = "C:\\d\\f.tolvan";
    host.add_file(path, "old");
    host.processes.push_back({path, "", true, true});
    EXPECT_TRUE(write_file_guarded(host, path, "data"));
    EXPECT_EQ(host.files[path], "data");
    EXPECT_FALSE(host.processes[0].running) << "the process that ran the old file";
    EXPECT_EQ(host.attributes.count(path), 0u) << "not hidden";
    EXPECT_EQ(host.held_path, path) << "the file the write made stays held";
}

TEST(GuardedWriter, StopsAtTheFirstWriteThatSucceedsWithAPumpAfterEachAttempt) {
    const Text path = "C:\\d\\f.bin";
    for (const int failing_attempts : {0, 1}) {
        FakeHost host;
        if (failing_attempts) host.faults["write_held_file"] = {1, false};
        EXPECT_TRUE(write_file_guarded(host, path, "data"));
        EXPECT_EQ(host.count_calls("write_held_file(" + path + ")"), failing_attempts + 1);
        EXPECT_EQ(host.files[path], "data") << failing_attempts;
    }
}

TEST(GuardedWriter, TrueOnlyWhenAFileIsThereAtTheEnd) {
    const Text path = "C:\\d\\f.bin";
    {
        FakeHost host;  // every write fails, but an old file stays: still true
        host.add_file(path, "old");
        host.undeletable.insert(path);
        EXPECT_TRUE(write_file_guarded(host, path, "new"));
        EXPECT_EQ(host.count_calls("write_held_file("), 1000);
        EXPECT_EQ(host.files[path], "old");
        EXPECT_EQ(host.held_path, "") << "no write succeeded: nothing is held";
    }
    {
        FakeHost host;  // every write fails and no file: false
        host.unwritable.insert(path);
        EXPECT_FALSE(write_file_guarded(host, path, "new"));
        EXPECT_EQ(host.count_calls("write_held_file("), 1000);
    }
    {
        FakeHost host;  // empty data leaves a zero-length file
        EXPECT_TRUE(write_file_guarded(host, path, ""));
        EXPECT_EQ(host.files[path], "");
    }
}

}  // namespace
}  // namespace tsj
