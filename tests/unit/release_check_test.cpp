// A job that names a release feed: which feeds lead to which build, which end the run quietly
// and which are refused, and what the updater keeps of them for the next run.
#include <gtest/gtest.h>

#include <functional>

#include "app/update_run.h"
#include "job/file_remover.h"
#include "job/messages.h"
#include "job/release_feed.h"
#include "tests/support/fake_host.h"
#include "tests/support/feed_fixture.h"
#include "tests/support/sha256.h"
#include "tests/support/version_cases.h"
#include "tools/tolvan_sj_job.h"

namespace tsj {
namespace {

static_assert(TSJ_JOB_FEED_LIMIT == kMaxFeedBytes, "the tool writes what the updater reads");
static_assert(TSJ_JOB_CHECK_HOURS_MAX == kMostCheckHours, "the header writes what it reads");
static_assert(TSJ_JOB_FEED_CLOCK_SKEW == kFeedClockSkewSeconds, "the tool dates what is read");

const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kTarget = "C:\\app\\app.exe";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan";
const Text kLog = kStaging + "\\app.log";
const Text kFeedUrl = "https://example.test/app.feed";
const Text kBuildUrl = "https://example.test/app-2.0.4.exe";
// The fake clock's time in seconds; the times in the feeds are set relative to it, so no test
// depends on the real date.
constexpr std::uint64_t kNow = 1798200000;

struct Feed : FeedFixture {
    Feed() {
        url = kBuildUrl;
        build = fake_pe_image("v2.0.4");
        show = "App 2.0.4";
        published = kNow - 3600;
        expires = kNow + 86400;
    }
};

Bytes signed_feed(FakeHost& host, const Feed& f) { return fake_signed_feed(host, f); }

FakeHost machine(const Feed& feed = Feed(), const Text& running = "2.0.3",
                 const std::vector<std::pair<Text, Text>>& more_keys = {},
                 const Text& feed_url = kFeedUrl) {
    FakeHost host = feed_job_machine(kNow, feed_url, running, more_keys);
    host.downloads[feed_url] = signed_feed(host, feed);
    host.downloads[kBuildUrl] = feed.build;
    return host;
}

void run(FakeHost& host) { run_update(host); }

// Takes the last result in the log, or an empty text if there is none. The searched text is eight
// characters long, so at + 8 is where the word starts.
Text result_of(FakeHost& host) {
    const Text& log = host.files[kLog];
    const std::size_t at = log.rfind(" result ");
    // The word alone, without the tag of the folder that ends each line.
    return at == Text::npos ? Text()
                            : log.substr(at + 8, log.find_first_of(" \r", at + 8) - at - 8);
}

// The record a run left, carried over to the next run's machine.
void carry_record(const FakeHost& from, FakeHost& to) {
    for (const auto& file : from.files)
        if (file.first.find(".feed") != Text::npos) to.files[file.first] = file.second;
}

// Where the record of the machine's target lies, as a run names it.
Text record_path() {
    FakeHost host = machine();
    run(host);
    for (const auto& file : host.files)
        if (file.first.size() > 5 && file.first.compare(file.first.size() - 5, 5, ".feed") == 0)
            return file.first;
    return Text();
}

// Returns the record that a run keeps about feeds for the next one, found by its .feed ending, or
// an empty text if no record was written.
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
    // The text shown comes from the feed's show line; the job file has no such text in these
    // tests.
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
        {"a sha256 of 63 digits", "feed_failed", [](Feed& f) { f.sha256 = Text(63, 'a'); }},
        {"a sha256 with a letter past f", "feed_failed",
         [](Feed& f) { f.sha256 = Text(63, 'a') + "g"; }},
        {"a build signature of odd length", "feed_failed", [](Feed& f) { f.signature = "abc"; }},
        {"a build signature that is not hex", "feed_failed", [](Feed& f) { f.signature = "zz"; }},
        {"an empty build signature", "feed_failed", [](Feed& f) { f.empty_signature = true; }},
        {"published two days ahead of the clock", "feed_from_the_future",
         [](Feed& f) { f.published = kNow + 2 * 86400; }},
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
        // Nothing beside the target is touched by a check that ends the run; a refused feed
        // is neither recorded nor its build fetched.
        if (word.compare(0, 5, "feed_") == 0 || word == "up_to_date" || word == "not_yet") {
            EXPECT_EQ(host.count_calls("write_file(C:\\app\\"), 0) << c.what;
        }
        if (word.compare(0, 5, "feed_") == 0) {
            EXPECT_EQ(state_of(host), "") << c.what;
            EXPECT_EQ(host.count_calls("http_read_file(" + kBuildUrl + ")"), 0) << c.what;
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

// Replay is judged per feed address by publication time alone, versions against the running
// build alone: a withdrawal (the last good release published again) is quiet on the withdrawn
// version and installs on an older one; another channel's feed is judged on its own.
TEST(ReleaseFeed, AnOlderFeedOfTheSameAddressIsRefusedAndALaterOneOfAnyVersionTaken) {
    const Text kBeta = "https://example.test/beta.feed";
    Feed accepted;  // 2.0.4 from the job's address, on 2.0.3: installed
    FakeHost first = machine(accepted);
    run(first);
    ASSERT_EQ(result_of(first), "updated") << first.files[kLog];
    const Text state = state_of(first);
    ASSERT_NE(state.find("feed=" + kFeedUrl + "\nversion=2.0.4\n"), Text::npos) << state;

    struct Case {
        const char* what;
        std::function<void(Feed&)> feed;
        Text running, word, address = kFeedUrl;
    };
    const Case cases[] = {
        {"last week's feed of a newer version",
         [](Feed& f) {
             f.version = "2.0.5";
             f.published -= 7 * 86400;
         },
         "2.0.4", "feed_replayed"},
        {"the withdrawal, on the withdrawn version",
         [](Feed& f) {
             f.version = "2.0.3";
             f.published += 60;
         },
         "2.0.4", "up_to_date"},
        {"the withdrawal, on an older version",
         [](Feed& f) {
             f.version = "2.0.3";
             f.build = fake_pe_image("v2.0.3");
             f.published += 60;
         },
         "2.0.2", "updated"},
        {"the same feed again", [](Feed&) {}, "2.0.4", "up_to_date"},
        {"an older feed of another channel, lower",
         [](Feed& f) {
             f.version = "2.0.2";
             f.published -= 7 * 86400;
         },
         "2.0.4", "up_to_date", kBeta},
        {"an older feed of another channel, higher",
         [](Feed& f) {
             f.version = "2.0.5";
             f.build = fake_pe_image("v2.0.5");
             f.published -= 7 * 86400;
         },
         "2.0.4", "updated", kBeta},
    };
    for (const Case& c : cases) {
        Feed feed;
        c.feed(feed);
        FakeHost next = machine(feed, c.running, {}, c.address);
        if (c.address != kFeedUrl) next.downloads[kBuildUrl] = feed.build;
        carry_record(first, next);
        run(next);
        EXPECT_EQ(result_of(next), c.word) << c.what << "\n" << next.files[kLog];
        // Only an update shows anything: its ready notice.
        EXPECT_EQ(next.messages.size(), c.word == "updated" ? 1u : 0u) << c.what;
        if (c.word == "feed_replayed") {
            EXPECT_EQ(next.files[kTarget], "old build") << c.what;
            EXPECT_EQ(state_of(next), state) << c.what << ": the record keeps the latest";
        }
        // The other channel's entry joins the first; the job's own stays as it was.
        if (c.address != kFeedUrl) {
            EXPECT_NE(state_of(next).find("feed=" + kFeedUrl + "\nversion=2.0.4\n"), Text::npos)
                << c.what << "\n"
                << state_of(next);
            EXPECT_NE(state_of(next).find("feed=" + kBeta + "\n"), Text::npos) << c.what;
        }
    }
}

// A feed dated past the clock's allowance is refused and not recorded, so the correctly
// dated feeds after it still pass; a record that holds such a time (written while this
// machine's clock was ahead) holds nothing back either.
TEST(ReleaseFeed, AFeedFromTheFutureNeverHoldsBackTheFeedsAfterIt) {
    Feed ahead;
    ahead.published = kNow + 365 * 86400;
    ahead.expires = kNow + 400 * 86400;
    FakeHost host = machine(ahead);
    run(host);
    EXPECT_EQ(result_of(host), "feed_from_the_future");
    EXPECT_EQ(state_of(host), "");

    FakeHost slack = machine([] {
        Feed f;
        f.published = kNow + 20 * 3600;  // a clock twenty hours behind the publisher's
        return f;
    }());
    run(slack);
    EXPECT_EQ(result_of(slack), "updated") << slack.files[kLog];

    FakeHost later = machine();
    later.files[record_path()] = "tolvan_sj record 1\nroll=5\nfeed=" + kFeedUrl +
                                 "\nversion=9.0\npublished=" + std::to_string(kNow + 365 * 86400) +
                                 "\nexpires=" + std::to_string(kNow + 400 * 86400) + "\n";
    run(later);
    EXPECT_EQ(result_of(later), "updated") << later.files[kLog];
}

TEST(ReleaseFeed, RolloutNumberIsDrawnOnceSoARaisedShareKeepsTheFirstIn) {
    Feed ten;
    ten.rollout = "10";
    FakeHost host = machine(ten);
    host.random_numbers = {7};  // 7 of 100: in the first 10 %
    run(host);
    EXPECT_EQ(result_of(host), "updated");
    EXPECT_NE(state_of(host).find("\nroll=7\n"), Text::npos) << state_of(host);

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
        carry_record(first, later);
        run(later);
        EXPECT_EQ(result_of(later), drawn % 100 < 50 ? "updated" : "not_yet") << drawn;
        EXPECT_EQ(later.count_calls("random_number"), 0) << drawn;
    }
}

// Release notes: the feed's UTF-8 lines under the notice's first line, with Windows' line
// ends as the notice's own; notes that are not hex digits or longer than the bound make the
// feed unreadable, as any malformed field does.
TEST(ReleaseFeed, NotesOfTheFeedAreShownInTheNoticeAndBoundedInLength) {
    Feed with_notes;
    with_notes.extra =
        "notes=Faster start.\\nFixes the \xE6\x89\x93\xE5\x8D\xB0 crash \\\\ hang.\r\n";
    FakeHost host = machine(with_notes);
    run(host);
    EXPECT_EQ(result_of(host), "updated") << host.files[kLog];
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0],
              ready_notice(host, "App 2.0.4",
                           "Faster start.\r\nFixes the \xE6\x89\x93\xE5\x8D\xB0 crash \\ hang."));
    EXPECT_NE(host.messages[0].find("Faster start."), Text::npos);
    EXPECT_EQ(ready_notice(host, "App"), ready_notice(host, "App", "")) << "none, no gap";

    const std::pair<const char*, Text> refused[] = {
        {"longer than the bound", Text(kMaxNotesBytes + 1, 'x')},
        {"longer than the bound once read", Text(kMaxNotesBytes, 'x') + "\\n"},
        {"an escape it does not know", "C:\\temp"},
        {"a backslash that ends the line", "half \\"},
        {"a control byte", "bell \x07"},
    };
    for (const auto& c : refused) {
        Feed bad;
        bad.extra = "notes=" + c.second + "\n";
        FakeHost refusing = machine(bad);
        run(refusing);
        EXPECT_EQ(result_of(refusing), "feed_failed") << c.first;
    }
    Feed longest;
    longest.extra = "notes=" + Text(kMaxNotesBytes - 2, 'x') + "\\n\\\\\n";
    FakeHost taken = machine(longest);
    run(taken);
    EXPECT_EQ(result_of(taken), "updated") << "the bound itself is taken";
}

// Skip this version: the record notes it, that version ends quietly from then on, nothing of
// it is fetched again, and a higher one is offered as usual, with the note left in place.
TEST(ReleaseFeed, SkippedVersionEndsQuietlyAndAHigherOneIsOfferedAsUsual) {
    FakeHost host = machine();
    host.answer = Answer::skip;
    run(host);
    EXPECT_EQ(result_of(host), "skipped") << host.files[kLog];
    ASSERT_EQ(host.choices.size(), 1u);
    EXPECT_EQ(host.choices[0].skip, notice_choices(host, true).skip) << "a feed job offers it";
    EXPECT_EQ(host.files[kTarget], "old build");
    EXPECT_EQ(host.running_count(kTarget), 1) << "nothing asked or ended";
    EXPECT_EQ(host.count_calls("ask_to_close"), 0);
    EXPECT_NE(state_of(host).find("\nskipped=2.0.4\n"), Text::npos) << state_of(host);
    for (const auto& file : host.files)
        EXPECT_EQ(file.first.find(".exe") != Text::npos && file.first != kTarget, false)
            << "left " << file.first;

    const auto next_run = [&](const Feed& feed) {
        FakeHost next = machine(feed);
        for (const auto& file : host.files)
            if (file.first.find(".feed") != Text::npos) next.files[file.first] = file.second;
        run(next);
        return next;
    };
    Feed again;
    again.published += 60;  // a feed published again for the same version
    FakeHost same = next_run(again);
    EXPECT_EQ(result_of(same), "skipped") << same.files[kLog];
    EXPECT_TRUE(same.messages.empty()) << "quietly";
    EXPECT_EQ(same.count_calls("http_read_file(" + kBuildUrl + ")"), 0);

    Feed higher;
    higher.version = "2.0.5";
    higher.published += 120;
    FakeHost offered = next_run(higher);
    EXPECT_EQ(result_of(offered), "updated") << offered.files[kLog];
    EXPECT_EQ(offered.messages.size(), 1u);
    EXPECT_NE(state_of(offered).find("\nskipped=2.0.4\n"), Text::npos);
}

// A record that is there but cannot be trusted ends the run before anything is asked:
// judged without it, an older feed would pass as the first. Nothing changes, no box.
TEST(ReleaseFeed, ARecordThatCannotBeReadFailsClosedQuietly) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> spoil;
    };
    const Text path = record_path();
    const Case cases[] = {
        {"empty, as a rewrite cut short left it", [&](FakeHost& h) { h.files[path] = ""; }},
        {"half of a record", [&](FakeHost& h) { h.files[path] = "tolvan_sj record 1\nfeed="; }},
        {"another program's bytes",
         [&](FakeHost& h) {
             h.files[path] =
                 "\x7f"
                 "ELF\x01";
         }},
        {"a feed's field before any address",
         [&](FakeHost& h) { h.files[path] = "tolvan_sj record 1\npublished=5\n"; }},
        {"a feed's version before any address",
         [&](FakeHost& h) { h.files[path] = "tolvan_sj record 1\nversion=2.0.4\n"; }},
        {"a time that is no number",
         [&](FakeHost& h) {
             h.files[path] = "tolvan_sj record 1\nfeed=" + kFeedUrl +
                             "\nversion=2.0.4\npublished=12x\nexpires=1\n";
         }},
        {"a record that cannot be read",
         [&](FakeHost& h) {
             h.files[path] = "tolvan_sj record 1\n";
             h.faults["hold_file"] = {1, true};
         }},
    };
    for (const Case& c : cases) {
        FakeHost host = machine();
        c.spoil(host);
        const Bytes before = host.files[path];
        run(host);
        EXPECT_EQ(result_of(host), "record_unreadable") << c.what << "\n" << host.files[kLog];
        EXPECT_EQ(host.count_calls("http_read_file"), 0) << c.what;
        EXPECT_EQ(host.files[path], before) << c.what;
        EXPECT_TRUE(host.messages.empty()) << c.what;
        EXPECT_EQ(host.files[kTarget], "old build") << c.what;
    }
}

// Every operation of a run that accepts a later feed, failed at each of its calls: the record
// is the one before or the new one, whole, and the older feed stays refused after it.
TEST(ReleaseFeed, TheRecordIsReplacedWholeOrNotAtAllWhateverFails) {
    Feed first_feed;
    first_feed.version = "2.0.3";
    FakeHost first = machine(first_feed);
    run(first);
    const Text before = state_of(first);
    Feed later_feed;
    later_feed.version = "2.0.3";
    later_feed.published += 3600;
    FakeHost clean = machine(later_feed);
    carry_record(first, clean);
    run(clean);
    const Text after = state_of(clean);
    ASSERT_NE(before, after);
    int cases = 0;
    for (const auto& op : clean.call_counts()) {
        for (int n = 1; n <= std::min(op.second, 3); ++n) {
            for (const bool from_on : {false, true}) {
                FakeHost host = machine(later_feed);
                carry_record(first, host);
                host.faults[op.first] = {n, from_on};
                run(host);
                ++cases;
                const Text what =
                    op.first + " at call " + std::to_string(n) + (from_on ? " and on" : "");
                const Text left = state_of(host);
                EXPECT_TRUE(left == before || left == after) << what << "\n" << left;
                FakeHost replay = machine(first_feed);
                carry_record(host, replay);
                replay.faults.clear();
                run(replay);
                const Text word = result_of(replay);
                EXPECT_TRUE(left == after ? word == "feed_replayed" : word == "up_to_date")
                    << what << ": " << word;
            }
        }
    }
    EXPECT_GT(cases, 20);
}

// The record is written from its own fields alone: a hand-written feed's lines that look
// like the record's (an earlier layout kept the rollout number as local_roll) are not taken.
TEST(ReleaseFeed, TheRecordHoldsKnownFieldsOnlyAndOneRolloutNumber) {
    Feed feed;
    feed.rollout = "50";
    feed.extra = "local_roll=3\nroll=3\nrolled_back=2.0.4 1\n";
    FakeHost host = machine(feed);
    host.random_numbers = {77};
    run(host);
    EXPECT_EQ(result_of(host), "not_yet") << host.files[kLog];
    const Text state = state_of(host);
    EXPECT_EQ(state, "tolvan_sj record 1\nroll=77\nfeed=" + kFeedUrl +
                         "\nversion=2.0.4\npublished=" + std::to_string(feed.published) +
                         "\nexpires=" + std::to_string(feed.expires) + "\n");
    // The next run draws nothing again.
    FakeHost next = machine(feed);
    next.random_numbers = {3};
    carry_record(host, next);
    run(next);
    EXPECT_EQ(result_of(next), "not_yet");
    EXPECT_EQ(next.count_calls("random_number"), 0);

    // A record of the earlier layout (the feed's signed lines and local_roll) is read as the
    // entry of the job's address, its number kept.
    FakeHost earlier = machine(feed);
    earlier.random_numbers = {3};
    Feed old = feed;
    old.extra.clear();
    old.published -= 60;
    FakeHost scratch;
    Text signed_old = signed_feed(scratch, old);
    signed_old.erase(signed_old.rfind("feed_signature="));
    earlier.files[record_path()] = signed_old + "local_roll=77\n";
    run(earlier);
    EXPECT_EQ(result_of(earlier), "not_yet") << earlier.files[kLog];
    EXPECT_EQ(earlier.count_calls("random_number"), 0);
    EXPECT_EQ(state_of(earlier), state);
}

// A release whose start failed here is not offered here again, quietly; a higher one is.
TEST(ReleaseFeed, AVersionRolledBackHereIsNotOfferedAgain) {
    FakeHost host = machine(Feed(), "2.0.3", {{"wait_2_healthy", "2"}});
    host.started.runs = true;
    host.started.confirm_after_ms = -1;
    host.started.exit_after_ms = 100;
    host.started.exit_code = 3;
    run(host);
    ASSERT_EQ(result_of(host), "rolled_back") << host.files[kLog];
    EXPECT_NE(state_of(host).find("rolled_back=2.0.4 " + std::to_string(kNow) + "\n"), Text::npos)
        << state_of(host);

    FakeHost again = machine(Feed(), "2.0.3", {{"wait_2_healthy", "2"}});
    carry_record(host, again);
    again.clock_seconds = kNow + 3600;
    run(again);
    EXPECT_EQ(result_of(again), "known_bad") << again.files[kLog];
    EXPECT_TRUE(again.messages.empty());
    EXPECT_EQ(again.count_calls("http_read_file(" + kBuildUrl + ")"), 0);
    EXPECT_EQ(again.files[kTarget], "old build");
    EXPECT_EQ(again.running_count(kTarget), 1);
    EXPECT_NE(again.files[kLog].find("version 2.0.4 was rolled back here at 2026-12-25 "),
              Text::npos)
        << again.files[kLog];

    Feed next;
    next.version = "2.0.5";
    next.url = "https://example.test/app-2.0.5.exe";
    next.build = fake_pe_image("v2.0.5");
    next.published += 86400;
    FakeHost higher = machine(next);
    higher.downloads[next.url] = next.build;
    carry_record(host, higher);
    run(higher);
    EXPECT_EQ(result_of(higher), "updated") << higher.files[kLog];
    EXPECT_EQ(higher.files[kTarget], next.build);
}

// With check_2_hours, a run within the hours since the last check that found nothing asks
// nothing; one past them, or after the clock was set back, asks again.
TEST(ReleaseFeed, ACheckIntervalKeepsRunsWithinItFromAsking) {
    const std::vector<std::pair<Text, Text>> every_two_hours = {{"check_2_hours", "2"}};
    FakeHost host = machine(Feed(), "2.0.4", every_two_hours);
    run(host);
    ASSERT_EQ(result_of(host), "up_to_date");
    struct Case {
        const char* what;
        std::int64_t later_seconds;
        const char* word;
    };
    const Case cases[] = {{"an hour later", 3600, "checked_recently"},
                          {"two hours later", 7200, "up_to_date"},
                          {"with the clock set back a day", -86400, "up_to_date"}};
    for (const Case& c : cases) {
        FakeHost next = machine(Feed(), "2.0.4", every_two_hours);
        next.clock_seconds = std::uint64_t(std::int64_t(kNow) + c.later_seconds);
        carry_record(host, next);
        run(next);
        EXPECT_EQ(result_of(next), c.word) << c.what << "\n" << next.files[kLog];
        EXPECT_EQ(next.count_calls("http_read_file"), Text(c.word) == "checked_recently" ? 0 : 1)
            << c.what;
        EXPECT_TRUE(next.messages.empty()) << c.what;
        EXPECT_FALSE(next.has_file(kJob)) << c.what;
    }
    // A run that found a build to fetch does not count as a check: the next one asks again.
    FakeHost offered = machine(Feed(), "2.0.3", every_two_hours);
    offered.downloads.erase(kBuildUrl);
    run(offered);
    ASSERT_EQ(result_of(offered), "download_failed");
    FakeHost retry = machine(Feed(), "2.0.3", every_two_hours);
    carry_record(offered, retry);
    retry.clock_seconds = kNow + 60;
    run(retry);
    EXPECT_EQ(result_of(retry), "updated") << retry.files[kLog];

    FakeHost refused = machine(Feed(), "2.0.3", {{"check_2_hours", "0"}});
    run(refused);
    EXPECT_EQ(refused.count_calls("http_read_file"), 0);
}

// With no staging folder of its own the run would write its record, lock and log beside the
// program: a feed job ends there like every other, with nothing asked or written.
TEST(ReleaseFeed, AStagingFolderFallenBackToTheUpdatersOwnEndsTheRunFirst) {
    FakeHost host = machine();
    host.folders.erase(kStaging);
    host.uncreatable.insert(kStaging);
    std::map<Text, Bytes> before = host.files;
    before.erase(kJob);
    run(host);
    EXPECT_EQ(host.count_calls("http_read_file"), 0);
    EXPECT_EQ(host.count_calls("take_update_lock"), 0);
    EXPECT_EQ(host.count_calls("append_log"), 0);
    EXPECT_EQ(host.files, before) << "the job goes, nothing else changes";
    EXPECT_EQ(host.messages, std::vector<Text>{rename_failure_message(host)});
    EXPECT_EQ(host.running_count(kTarget), 1);
}

TEST(ReleaseFeed, JobsThatNameBothSourcesOrNoGoodVersionAreRefused) {
    // In turn: a feed together with a direct address, a feed without the running version, a
    // version with a letter in it, and one with five numbers.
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
        // The job is refused before any request goes out, and unlike a refused feed it shows no
        // box, only a line in the general log.
        EXPECT_EQ(host.count_calls("http_read_file"), 0);
        EXPECT_NE(host.files[kStaging + "\\tolvan_sj.log"].find("result bad_job"), Text::npos);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.files[kTarget], "old build");
    }
}

TEST(ReleaseFeed, ReaderTakesUnknownKeysCarriageReturnsAndAnOptionalShare) {
    const Text body =
        "tolvan_sj feed 1\r\nversion=3\r\nmirrors=later fields are ignored\r\nurl=http://h/b\r\n"
        "size=5\r\nsha256=" +
        Text(64, 'a') + "\r\nsignature=cd\r\npublished=1\r\nexpires=2\r\n";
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
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1; swapping the two
        // versions must turn that sign round.
        const int got = compare_versions(o.a, o.b);
        EXPECT_EQ((got > 0) - (got < 0), o.sign) << o.a << " vs " << o.b;
        EXPECT_EQ(-((got > 0) - (got < 0)),
                  (compare_versions(o.b, o.a) > 0) - (compare_versions(o.b, o.a) < 0));
    }
}

// A repeated check names the accepted feed's validator; a 304 is judged by the record alone,
// whose feed body is then never read (here the server holds none to give).
TEST(ReleaseFeed, ANotModifiedAnswerIsJudgedByTheRecordedFeed) {
    const Text etag = "\"5f1-abc\"";
    FakeHost first = machine(Feed(), "2.0.4");
    first.validators[kFeedUrl] = etag;
    run(first);
    ASSERT_EQ(result_of(first), "up_to_date") << first.files[kLog];
    EXPECT_EQ(first.validator_sent, "") << "no record: a plain request";
    struct Case {
        const char* what;
        const char* running;
        std::uint64_t later_seconds;
        const char* word;
        int feed_fetches;
    };
    const Case cases[] = {
        {"fresh, the same version", "2.0.4", 60, "up_to_date", 1},
        {"fresh, a higher version running", "2.1", 60, "up_to_date", 1},
        {"past the recorded expiry", "2.0.4", 86400 + 1, "feed_expired", 1},
        // The record names no build: the feed is asked for whole and its build fetched.
        {"the recorded version is newer", "2.0.3", 60, "updated", 2},
    };
    for (const Case& c : cases) {
        FakeHost next = machine(Feed(), c.running);
        next.clock_seconds = kNow + c.later_seconds;
        next.validators[kFeedUrl] = etag;
        carry_record(first, next);
        if (c.feed_fetches == 1) next.downloads.erase(kFeedUrl);
        run(next);
        EXPECT_EQ(result_of(next), c.word) << c.what << "\n" << next.files[kLog];
        EXPECT_EQ(next.count_calls("http_read_file(" + kFeedUrl + ")"), c.feed_fetches) << c.what;
        EXPECT_EQ(next.validator_sent, c.feed_fetches == 1 ? etag : "") << c.what;
        EXPECT_EQ(next.messages.size(), Text(c.word) == "updated" ? 1u : 0u) << c.what;
        EXPECT_FALSE(next.has_file(kJob)) << c.what;
    }
}

// What the server sends as a validator is kept only as one short line of printable ASCII;
// anything else leaves the next check a plain request.
TEST(ReleaseFeed, OnlyAPrintableShortValidatorIsKept) {
    struct Case {
        const char* what;
        Text sent;
        bool kept;
    };
    const Case cases[] = {
        {"a strong ETag", "\"5f1-abc\"", true},
        {"a weak ETag", "W/\"5f1\"", true},
        {"a date", "Sat, 02 Jan 2027 10:00:00 GMT", true},
        {"200 bytes", "\"" + Text(198, 'a') + "\"", true},
        {"201 bytes", "\"" + Text(199, 'a') + "\"", false},
        {"a line break", "\"a\r\nX-Evil: 1\"", false},
        {"a tab", "\"a\tb\"", false},
        {"a byte past ASCII", "\"caf\xc3\xa9\"", false},
        {"DEL", "\"a\x7f\"", false},
    };
    for (const Case& c : cases) {
        FakeHost first = machine(Feed(), "2.0.4");
        first.validators[kFeedUrl] = c.sent;
        run(first);
        ASSERT_EQ(result_of(first), "up_to_date") << c.what;
        FakeHost next = machine(Feed(), "2.0.4");
        next.clock_seconds = kNow + 60;
        carry_record(first, next);
        run(next);
        EXPECT_EQ(next.validator_sent, c.kept ? c.sent : "") << c.what;
        EXPECT_EQ(result_of(next), "up_to_date") << c.what << "\n" << next.files[kLog];
    }
}

}  // namespace
}  // namespace tsj
