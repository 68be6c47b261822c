// A job that names a release feed: which feeds lead to which build, which end the run quietly
// and which are refused, and what the updater keeps of them for the next run.
#include <gtest/gtest.h>

#include <functional>

#include "app/update_run.h"
#include "job/file_remover.h"
#include "job/messages.h"
#include "job/release_feed.h"
#include "tests/support/fake_host.h"
#include "tests/support/sha256.h"
#include "tests/support/version_cases.h"

namespace tsj {
namespace {

const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kTarget = "C:\\app\\app.exe";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan";
const Text kLog = kStaging + "\\app.log";
const Text kFeedUrl = "https://example.test/app.feed";
const Text kBuildUrl = "https://example.test/app-2.0.4.exe";
const Text kBuildSignature = "the publisher's signature of the build";
const Text kFeedSignature = "the publisher's signature of the feed";
constexpr std::uint64_t kNow = 1798200000;

Text hex(const Text& bytes) {
    static const char digits[] = "0123456789abcdef";
    Text out;
    for (const unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

struct Feed {
    Text version = "2.0.4";
    Text url = kBuildUrl;
    Bytes build = fake_pe_image("v2.0.4");
    long long size = -1;  // the build's own when negative
    Text show = "App 2.0.4";
    std::uint64_t published = kNow - 3600, expires = kNow + 86400;
    Text rollout;  // no line when empty
    Text extra;    // lines after the others, before the signature
    Text first_line = kFeedFormatLine;
};

// The feed's bytes as the publishing tool lays them out; its signature and the build's are
// ones that the fake's key takes.
Bytes signed_feed(FakeHost& host, const Feed& f) {
    Text body = f.first_line + "\nversion=" + f.version + "\nurl=" + f.url +
                "\nsize=" + std::to_string(f.size < 0 ? (long long)f.build.size() : f.size) +
                "\nsha256=" + sha256_hex_of(f.build) + "\nsignature=" + hex(kBuildSignature) +
                "\nshow=" + f.show + "\npublished=" + std::to_string(f.published) +
                "\nexpires=" + std::to_string(f.expires) + "\n";
    if (!f.rollout.empty()) body += "rollout=" + f.rollout + "\n";
    body += f.extra;
    host.good_signatures.insert({f.build, kBuildSignature});
    host.good_signatures.insert({body, kFeedSignature});
    return body + "feed_signature=" + hex(kFeedSignature) + "\n";
}

FakeHost machine(const Feed& feed = Feed(), const Text& running = "2.0.3") {
    FakeHost host;
    host.build_key = true;
    host.clock_seconds = kNow;
    host.add_file(kJob, job_file_text({{"feed_2_check", kFeedUrl},
                                       {"version_2_compare", running},
                                       {"name_2_write_noext", "app"},
                                       {"page_2_open_when_fail", "https://example.test/"}}));
    host.folders.insert(kStaging);
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.downloads[kFeedUrl] = signed_feed(host, feed);
    host.downloads[kBuildUrl] = feed.build;
    return host;
}

void run(FakeHost& host) { run_update(host); }

Text result_of(FakeHost& host) {
    const Text& log = host.files[kLog];
    const std::size_t at = log.rfind(" result ");
    // The word alone, without the tag of the folder that ends each line.
    return at == Text::npos ? Text()
                            : log.substr(at + 8, log.find_first_of(" \r", at + 8) - at - 8);
}

Text state_of(FakeHost& host) {
    for (const auto& file : host.files)
        if (file.first.size() > 5 && file.first.compare(file.first.size() - 5, 5, ".feed") == 0)
            return file.second;
    return Text();
}

TEST(ReleaseFeed, NewerVersionIsFetchedAsTheJobWouldNameItAndTheNoticeShowsTheFeedsText) {
    FakeHost host = machine();
    run(host);
    EXPECT_EQ(result_of(host), "updated") << host.files[kLog];
    EXPECT_EQ(host.files[kTarget], fake_pe_image("v2.0.4"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], ready_notice(host, "App 2.0.4"));
    EXPECT_EQ(host.count_calls("http_read_file(" + kFeedUrl + ")"), 1);
    EXPECT_EQ(host.count_calls("http_read_file(" + kBuildUrl + ")"), 1);
    EXPECT_FALSE(host.has_file(kJob));
}

// Each way a check can end the run before the notice, with the old program untouched and
// nothing shown: the user can act on none of them, and the next launch checks again.
TEST(ReleaseFeed, EachRefusalBeforeTheNoticeEndsWithItsWordAndNoBox) {
    struct Case {
        const char* what;
        const char* word;
        std::function<void(Feed&)> feed;
        std::function<void(FakeHost&)> host = [](FakeHost&) {};
        Text running = "2.0.3";
    };
    const Case cases[] = {
        {"the same version", "up_to_date", [](Feed&) {}, [](FakeHost&) {}, "2.0.4"},
        {"the same version, a zero more", "up_to_date", [](Feed&) {}, [](FakeHost&) {}, "2.0.4.0"},
        {"an older version", "up_to_date", [](Feed& f) { f.version = "1.10"; }, [](FakeHost&) {},
         "1.10.1"},
        {"a rollout of 0 %", "not_yet", [](Feed& f) { f.rollout = "0"; }},
        {"a rollout below this installation's number", "not_yet", [](Feed& f) { f.rollout = "37"; },
         [](FakeHost& h) { h.random_numbers = {1037}; }},
        {"no random number for a partial rollout", "not_yet", [](Feed& f) { f.rollout = "99"; }},
        {"an updater without a key", "feed_unsigned", [](Feed&) {},
         [](FakeHost& h) { h.build_key = false; }},
        {"no feed at the address", "feed_failed", [](Feed&) {},
         [](FakeHost& h) { h.downloads.erase(kFeedUrl); }},
        {"a feed past 64 KiB", "feed_failed",
         [](Feed& f) { f.extra = "notes=" + Text(64 * 1024, 'x') + "\n"; }},
        {"another format", "feed_failed", [](Feed& f) { f.first_line = "tolvan_sj feed 2"; }},
        {"a version given twice", "feed_failed", [](Feed& f) { f.extra = "version=9.0\n"; }},
        {"a malformed version", "feed_failed", [](Feed& f) { f.version = "2.0.4-beta"; }},
        {"a rollout past 100", "feed_failed", [](Feed& f) { f.rollout = "101"; }},
        {"a build address that is no web address", "feed_failed",
         [](Feed& f) { f.url = "file:///C:/evil.exe"; }},
        {"a size of 0", "feed_failed", [](Feed& f) { f.size = 0; }},
        {"one byte changed", "feed_bad_signature", [](Feed&) {},
         [](FakeHost& h) { h.downloads[kFeedUrl][30] ^= 1; }},
        {"a line added after the signature", "feed_bad_signature", [](Feed&) {},
         [](FakeHost& h) { h.downloads[kFeedUrl] += "rollout=100\n"; }},
        {"the signature line dropped", "feed_bad_signature", [](Feed&) {},
         [](FakeHost& h) {
             Bytes& feed = h.downloads[kFeedUrl];
             feed.erase(feed.rfind("feed_signature="));
         }},
        {"expired", "feed_expired", [](Feed& f) { f.expires = kNow; }},
        {"a build longer than the feed says", "download_failed", [](Feed& f) { f.size = 100; }},
        {"a build shorter than the feed says", "download_failed",
         [](Feed& f) { f.size = (long long)f.build.size() + 1; }},
        {"a build of another digest", "hash_mismatch", [](Feed&) {},
         [](FakeHost& h) { h.downloads[kBuildUrl] = fake_pe_image("v2.0.5"); }},
        {"no build at the feed's address", "download_failed", [](Feed&) {},
         [](FakeHost& h) { h.downloads.erase(kBuildUrl); }},
        {"a build that is no executable", "not_a_build",
         [](Feed& f) { f.build = "<html>maintenance</html>"; }},
        {"a build the publisher did not sign", "bad_signature", [](Feed&) {},
         [](FakeHost& h) {
             h.good_signatures.erase({fake_pe_image("v2.0.4"), kBuildSignature});
         }},
    };
    for (const Case& c : cases) {
        Feed feed;
        c.feed(feed);
        FakeHost host = machine(feed, c.running);
        c.host(host);
        run(host);
        const Text word = c.word;
        EXPECT_EQ(result_of(host), word) << c.what << "\n" << host.files[kLog];
        EXPECT_EQ(host.files[kTarget], "old build") << c.what;
        EXPECT_EQ(host.running_count(kTarget), 1) << c.what;
        EXPECT_EQ(host.messages, std::vector<Text>{}) << c.what;
        EXPECT_EQ(host.count_calls("shell_execute"), 0) << c.what;
        EXPECT_FALSE(host.has_file(kJob)) << c.what;
        // Nothing beside the target is touched by a check that ends the run.
        if (word.compare(0, 5, "feed_") == 0 || word == "up_to_date" || word == "not_yet") {
            EXPECT_EQ(host.count_calls("write_file(C:\\app\\"), 0) << c.what;
        }
    }
}

TEST(ReleaseFeed, LogNamesBothVersionsThePublicationAndTheDrawAgainstTheShare) {
    Feed feed;
    feed.rollout = "25";
    FakeHost host = machine(feed, "2.0.3");
    host.random_numbers = {1037};
    run(host);
    ASSERT_EQ(result_of(host), "not_yet");
    const Text& log = host.files[kLog];
    EXPECT_NE(log.find(", running 2.0.3"), Text::npos) << log;
    EXPECT_NE(log.find(" release 2.0.3 -> 2.0.4, published 2026-12-25 11:00:00 UTC, rollout draw "
                       "37 against share 25 ["),
              Text::npos)
        << log;
}

// What the user must know keeps its box: the ready notice, and a failure after it.
TEST(ReleaseFeed, AFailureAfterTheNoticeIsShownAsForAJobThatNamesItsBuild) {
    FakeHost host = machine();
    host.move_fails.insert(kTarget.substr(0, kTarget.size() - 4) + ".tolvan_new");
    run(host);
    EXPECT_EQ(result_of(host), "replace_failed") << host.files[kLog];
    EXPECT_EQ(host.messages, (std::vector<Text>{ready_notice(host, "App 2.0.4"),
                                                replacement_failure_message(host)}));
}

TEST(ReleaseFeed, AFeedOlderThanOneAcceptedIsRefusedThoughSignedAndUnexpired) {
    Feed this_week;
    this_week.version = "2.0.3";  // what runs already: nothing to install, but accepted
    FakeHost host = machine(this_week);
    run(host);
    ASSERT_EQ(result_of(host), "up_to_date");
    const Text state = state_of(host);
    ASSERT_NE(state.find("version=2.0.3\n"), Text::npos) << state;

    struct Case {
        const char* what;
        std::function<void(Feed&)> feed;
    };
    const Case older[] = {
        {"last week's feed of a newer version", [](Feed& f) { f.published -= 7 * 86400; }},
        {"a newer feed of an older version",
         [](Feed& f) {
             f.version = "2.0.2";
             f.published += 60;
         }},
    };
    for (const Case& c : older) {
        Feed feed;
        c.feed(feed);
        FakeHost next = machine(feed);
        for (const auto& file : host.files)
            if (file.first.find(".feed") != Text::npos) next.files[file.first] = file.second;
        run(next);
        EXPECT_EQ(result_of(next), "feed_replayed") << c.what << "\n" << next.files[kLog];
        EXPECT_EQ(next.files[kTarget], "old build") << c.what;
        EXPECT_TRUE(next.messages.empty()) << c.what;
        EXPECT_EQ(state_of(next), state) << c.what << ": the record keeps the newest";
    }
}

TEST(ReleaseFeed, RolloutNumberIsDrawnOnceSoARaisedShareKeepsTheFirstIn) {
    Feed ten;
    ten.rollout = "10";
    FakeHost host = machine(ten);
    host.random_numbers = {7};  // 7 of 100: in the first 10 %
    run(host);
    EXPECT_EQ(result_of(host), "updated");
    EXPECT_NE(state_of(host).find("\nlocal_roll=7\n"), Text::npos);

    Feed fifty;
    fifty.rollout = "50";
    fifty.published += 60;
    for (const std::uint32_t drawn : {42u, 1099u}) {  // in at 50 %, out at 10 %; and out at 50 %
        FakeHost first = machine(ten);
        first.random_numbers = {drawn};
        run(first);
        EXPECT_EQ(result_of(first), "not_yet") << drawn;
        FakeHost later = machine(fifty);
        later.random_numbers = {3};  // would be in: must not be drawn again
        for (const auto& file : first.files)
            if (file.first.find(".feed") != Text::npos) later.files[file.first] = file.second;
        run(later);
        EXPECT_EQ(result_of(later), drawn % 100 < 50 ? "updated" : "not_yet") << drawn;
        EXPECT_EQ(later.count_calls("random_number"), 0) << drawn;
    }
}

TEST(ReleaseFeed, JobsThatNameBothSourcesOrNoGoodVersionAreRefused) {
    const std::vector<std::vector<std::pair<Text, Text>>> jobs = {
        {{"feed_2_check", kFeedUrl},
         {"site_2_down", kBuildUrl},
         {"version_2_compare", "2.0"},
         {"name_2_write_noext", "app"}},
        {{"feed_2_check", kFeedUrl}, {"name_2_write_noext", "app"}},
        {{"feed_2_check", kFeedUrl}, {"version_2_compare", "2.0.x"}, {"name_2_write_noext", "app"}},
        {{"feed_2_check", kFeedUrl},
         {"version_2_compare", "1.2.3.4.5"},
         {"name_2_write_noext", "app"}},
    };
    for (const auto& keys : jobs) {
        FakeHost host = machine();
        host.files[kJob] = job_file_text(keys);
        run(host);
        EXPECT_EQ(host.count_calls("http_read_file"), 0);
        EXPECT_NE(host.files[kStaging + "\\tolvan_sj.log"].find("result bad_job"), Text::npos);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.files[kTarget], "old build");
    }
}

TEST(ReleaseFeed, ReaderTakesUnknownKeysCarriageReturnsAndAnOptionalShare) {
    const Text body =
        "tolvan_sj feed 1\r\nversion=3\r\nnotes=later fields are ignored\r\nurl=http://h/b\r\n"
        "size=5\r\nsha256=ab\r\nsignature=cd\r\npublished=1\r\nexpires=2\r\n";
    ReleaseFeed feed;
    ASSERT_TRUE(read_release_feed(body, &feed));
    EXPECT_EQ(feed.version, "3");
    EXPECT_EQ(feed.url, "http://h/b");
    EXPECT_EQ(feed.size, 5u);
    EXPECT_EQ(feed.show, "");
    EXPECT_EQ(feed.rollout, kFullRollout);
    std::string_view part;
    Bytes signature;
    const Bytes whole = body + "feed_signature=0aFF\r\n";  // the views point into it
    EXPECT_TRUE(split_signed_feed(whole, &part, &signature));
    EXPECT_EQ(part, body);
    EXPECT_EQ(signature, "\x0a\xff");
    EXPECT_FALSE(split_signed_feed(body + "feed_signature=0aF\n", &part, &signature))
        << "odd digits";
    EXPECT_FALSE(split_signed_feed("feed_signature=0a\n", &part, &signature)) << "nothing signed";
    EXPECT_FALSE(split_signed_feed(body + "feed_signature=\n", &part, &signature)) << "empty";
}

TEST(ReleaseFeed, VersionsAreComparedNumberByNumber) {
    for (const tsj_test::VersionCase& c : tsj_test::kVersionCases) {
        EXPECT_EQ(is_version_text(c.text), c.valid) << c.text;
    }
    struct Order {
        const char *a, *b;
        int sign;
    };
    const Order orders[] = {{"1.10", "1.9", 1},
                            {"2", "2.0.0.0", 0},
                            {"2.0.1", "2.0.0.9", 1},
                            {"0.9", "1", -1},
                            {"999999999", "999999998.9", 1},
                            {"1.01", "1.1", 0}};
    for (const Order& o : orders) {
        const int got = compare_versions(o.a, o.b);
        EXPECT_EQ((got > 0) - (got < 0), o.sign) << o.a << " vs " << o.b;
        EXPECT_EQ(-((got > 0) - (got < 0)),
                  (compare_versions(o.b, o.a) > 0) - (compare_versions(o.b, o.a) < 0));
    }
}

}  // namespace
}  // namespace tsj
