// A release feed that names a build of several files: what the release check hands on of it
// (each file's path, address, size and digest), and the feeds and jobs it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "app/update_run.h"
#include "job/release_check.h"
#include "job/release_feed.h"
#include "tests/support/fake_host.h"
#include "tests/support/feed_fixture.h"
#include "tests/support/sha256.h"
#include "tools/tolvan_sj_job.h"

namespace tsj {
namespace {

static_assert(TSJ_JOB_SET_FILES_MAX == kMaxBuildFiles, "the tool writes what the updater reads");

const Text kTarget = "C:\\app\\app.exe";
const Text kLog = "C:\\Users\\u\\AppData\\Roaming\\tolvan\\app.log";
const Text kFeedUrl = "https://example.test/app.feed";
constexpr std::uint64_t kNow = 1798200000;

struct SetFeed : FeedFixture {
    SetFeed() {
        base_url = "https://cdn.example.test/app/2.0.4/";
        set_files = {{"app.exe", fake_pe_image("v2.0.4")},
                     {"lib/core.dll", "core 2"},
                     {"data/read me #1.txt", "notes"},
                     {"empty.cfg", ""}};
        show = "App 2.0.4";
        published = kNow - 3600;
        expires = kNow + 86400;
    }
};

FakeHost machine(const SetFeed& feed, const std::vector<std::pair<Text, Text>>& more_keys = {}) {
    FakeHost host = feed_job_machine(kNow, kFeedUrl, "2.0.3", more_keys);
    host.downloads[kFeedUrl] = fake_signed_feed(host, feed);
    return host;
}

Text result_of(FakeHost& host) {
    const Text& log = host.files[kLog];
    const std::size_t at = log.rfind(" result ");
    return at == Text::npos ? Text()
                            : log.substr(at + 8, log.find_first_of(" \r", at + 8) - at - 8);
}

TEST(BuildSetFeed, CheckHandsOnEachFileWithBackslashPathAndPercentEncodedAddress) {
    SetFeed feed;
    FakeHost host = machine(feed);
    RunContext context;
    ASSERT_TRUE(check_job(host, context));
    ASSERT_TRUE(find_release(host, context)) << host.files[kLog];
    const struct {
        const char *path, *url;
    } expected[] = {
        {"app.exe", "https://cdn.example.test/app/2.0.4/app.exe"},
        {"lib\\core.dll", "https://cdn.example.test/app/2.0.4/lib/core.dll"},
        {"data\\read me #1.txt", "https://cdn.example.test/app/2.0.4/data/read%20me%20%231.txt"},
        {"empty.cfg", "https://cdn.example.test/app/2.0.4/empty.cfg"},
    };
    ASSERT_EQ(context.build_files.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const BuildFile& file = context.build_files[i];
        EXPECT_EQ(file.path, expected[i].path);
        EXPECT_EQ(file.url, expected[i].url);
        EXPECT_EQ(file.size, feed.set_files[i].second.size()) << file.path;
        EXPECT_EQ(file.sha256, sha256_hex_of(feed.set_files[i].second)) << file.path;
    }
    EXPECT_EQ(context.offered_version, "2.0.4");
    EXPECT_EQ(context.display_name, "App 2.0.4");
    // No one file's address: nothing may fetch the target alone and leave the rest old.
    EXPECT_EQ(context.download_url, "");
}

// Each byte outside the unreserved ones and '/' goes as %XX, so that a folder uploaded as it
// was built is found under its own names by any server.
TEST(BuildSetFeed, AddressEncodesEveryByteAnAddressCannotCarryAsItIs) {
    SetFeed feed;
    feed.set_files.push_back({"x/a%b&c+d=e;f,g!h'i(j)k@l$m[n]o{p}q^r`s~t-u_v.w", "x"});
    FakeHost host = machine(feed);
    RunContext context;
    ASSERT_TRUE(check_job(host, context));
    ASSERT_TRUE(find_release(host, context)) << host.files[kLog];
    EXPECT_EQ(
        context.build_files.back().url,
        "https://cdn.example.test/app/2.0.4/"
        "x/a%25b%26c%2Bd%3De%3Bf%2Cg%21h%27i%28j%29k%40l%24m%5Bn%5Do%7Bp%7Dq%5Er%60s~t-u_v.w");
}

// The target is found among the files in the letter case the file system sees: Windows takes
// "App.EXE" for "app.exe", Linux does not.
TEST(BuildSetFeed, TargetIsFoundIgnoringLetterCaseOnlyWhereTheFileSystemFoldsIt) {
    for (const bool folds : {true, false}) {
        SetFeed feed;
        feed.set_files[0].first = "App.EXE";
        FakeHost host = machine(feed);
        host.letter_case_folded = folds;
        RunContext context;
        ASSERT_TRUE(check_job(host, context));
        EXPECT_EQ(find_release(host, context), folds);
        EXPECT_EQ(context.build_files.size(), folds ? 4u : 0u);
    }
}

// A feed or a job that cannot give a whole set ends the run quietly as feed_failed before
// anything is fetched, recorded or shown, and the old program runs on.
TEST(BuildSetFeed, RefusedSetEndsAsFeedFailedWithNothingFetchedOrWritten) {
    struct Case {
        const char* what;
        std::function<void(SetFeed&)> feed;
        std::vector<std::pair<Text, Text>> job_keys = {};
        const char* logged = nullptr;  // the log's reason, where the check gives one
    };
    const Text kBigBuild = std::to_string(kMaxBuildBytes);
    const Case cases[] = {
        {"no target among the files",
         [](SetFeed& f) { f.set_files.erase(f.set_files.begin()); },
         {},
         "lacks the target"},
        {"the target only in a subfolder",
         [](SetFeed& f) { f.set_files[0].first = "bin/app.exe"; },
         {},
         "lacks the target"},
        {"a job that pins a sha256",
         [](SetFeed&) {},
         {{"sha256_2_verify", Text(64, 'a')}},
         "pins one file's sha256"},
        {"a job that pins a signature",
         [](SetFeed&) {},
         {{"sig_2_verify", "abcd"}},
         "pins one file's sha256"},
        {"a url line beside the files",
         [](SetFeed& f) { f.extra = "url=https://example.test/app.exe\n"; }},
        {"a sha256 line beside the files",
         [](SetFeed& f) { f.extra = "sha256=" + Text(64, 'a') + "\n"; }},
        {"a size line beside the files", [](SetFeed& f) { f.extra = "size=5\n"; }},
        {"a signature line beside the files", [](SetFeed& f) { f.extra = "signature=ab\n"; }},
        {"no base_url", [](SetFeed& f) { f.base_url.clear(); }},
        {"a base_url given twice", [](SetFeed& f) { f.extra = "base_url=https://x.test/\n"; }},
        {"a base_url without the closing slash",
         [](SetFeed& f) { f.base_url = "https://cdn.example.test/app"; }},
        {"a base_url that is no web address", [](SetFeed& f) { f.base_url = "file:///C:/x/"; }},
        {"a path that leaves the folder", [](SetFeed& f) { f.set_files[1].first = "../x.dll"; }},
        {"a path with a backslash", [](SetFeed& f) { f.set_files[1].first = "..\\x.dll"; }},
        {"a drive path", [](SetFeed& f) { f.set_files[1].first = "C:/x.dll"; }},
        {"an absolute path", [](SetFeed& f) { f.set_files[1].first = "/x.dll"; }},
        {"the updater's own name", [](SetFeed& f) { f.set_files[1].first = "tolvan_sj.exe"; }},
        {"a name the updater keeps beside the target",
         [](SetFeed& f) { f.set_files[1].first = "app.exe.tolvan_new"; }},
        {"two paths the same but for case",
         [](SetFeed& f) {
             f.set_files.push_back({"LIB/Core.dll", "x"});
         }},
        {"a file that is a folder of another",
         [](SetFeed& f) {
             f.set_files.push_back({"lib", "x"});
         }},
        {"an empty file line", [](SetFeed& f) { f.extra = "file=\n"; }},
        {"a file line without a path",
         [](SetFeed& f) { f.extra = "file=0 " + Text(kEmptySha256) + "\n"; }},
        {"a file line with a tab for a blank",
         [](SetFeed& f) { f.extra = "file=0\t" + Text(kEmptySha256) + " x\n"; }},
        {"an upper-case sha256", [](SetFeed& f) { f.extra = "file=1 " + Text(64, 'A') + " x\n"; }},
        {"a sha256 of 63 digits", [](SetFeed& f) { f.extra = "file=1 " + Text(63, 'a') + " x\n"; }},
        {"a size with a sign", [](SetFeed& f) { f.extra = "file=+1 " + Text(64, 'a') + " x\n"; }},
        {"a file of 0 bytes whose sha256 is not that of no bytes",
         [](SetFeed& f) { f.extra = "file=0 " + Text(64, 'a') + " x\n"; }},
        {"a file past the largest build",
         [kBigBuild](SetFeed& f) {
             f.extra = "file=" + kBigBuild + "1 " + Text(64, 'a') + " x\n";
         }},
        {"files past the largest build in all",
         [kBigBuild](SetFeed& f) {
             f.extra = "file=" + kBigBuild + " " + Text(64, 'a') +
                       " x\nfile=" + std::to_string(kMaxBuildBytes - 5) + " " + Text(64, 'a') +
                       " y\n";
         }},
        {"more files than the bound",
         [](SetFeed& f) {
             for (std::size_t i = f.set_files.size(); i <= kMaxBuildFiles; ++i)
                 f.set_files.push_back({"f/" + std::to_string(i), "x"});
         }},
    };
    for (const Case& c : cases) {
        SetFeed feed;
        c.feed(feed);
        FakeHost host = machine(feed, c.job_keys);
        run_update(host);
        EXPECT_EQ(result_of(host), "feed_failed") << c.what << "\n" << host.files[kLog];
        if (c.logged) {
            EXPECT_NE(host.files[kLog].find(c.logged), Text::npos) << c.what;
        }
        EXPECT_EQ(host.files[kTarget], "old build") << c.what;
        EXPECT_EQ(host.running_count(kTarget), 1) << c.what;
        EXPECT_EQ(host.messages, std::vector<Text>{}) << c.what;
        EXPECT_EQ(host.count_calls("http_read_file(https://cdn."), 0) << c.what;
        EXPECT_EQ(host.count_calls("write_file(C:\\app\\"), 0) << c.what;
        for (const auto& file : host.files)
            EXPECT_EQ(file.first.find(".feed"), Text::npos) << c.what << ": recorded";
    }
}

// The bounds themselves are taken: the most files, the largest build in all, a size of 0.
TEST(BuildSetFeed, SetAtEachBoundIsTaken) {
    SetFeed feed;
    for (std::size_t i = feed.set_files.size(); i < kMaxBuildFiles; ++i)
        feed.set_files.push_back({"f/" + std::to_string(i), ""});
    FakeHost host = machine(feed);
    RunContext context;
    ASSERT_TRUE(check_job(host, context));
    ASSERT_TRUE(find_release(host, context)) << host.files[kLog];
    EXPECT_EQ(context.build_files.size(), kMaxBuildFiles);

    ReleaseFeed read;
    const Text two = Text(kFeedFormatLine) +
                     "\nversion=2\npublished=1\nexpires=2\nbase_url=http://h/\nfile=" +
                     std::to_string(kMaxBuildBytes - 1) + " " + Text(64, 'a') + " a\nfile=1 " +
                     Text(64, 'b') + " b\n";
    ASSERT_TRUE(read_release_feed(two, &read));
    EXPECT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].size + read.files[1].size, kMaxBuildBytes);
}

// A feed of one file reads as it did before sets: base_url is a key it does not know, however
// often it is given, while a file line makes it a feed of two sources.
TEST(BuildSetFeed, OneFileFeedReadsAsBeforeSetsAndAFileLineMakesItTwoSources) {
    const Text one = Text(kFeedFormatLine) +
                     "\nversion=2\nurl=http://h/app.exe\nsize=3\nsha256=" + Text(64, 'a') +
                     "\nsignature=00\npublished=1\nexpires=2\n";
    ReleaseFeed read;
    ASSERT_TRUE(read_release_feed(one + "base_url=http://x/\nbase_url=y\n", &read));
    EXPECT_EQ(read.url, "http://h/app.exe");
    EXPECT_TRUE(read.files.empty());
    EXPECT_FALSE(read_release_feed(one + "file=0 " + kEmptySha256 + " x\n", &read));
}

}  // namespace
}  // namespace tsj
