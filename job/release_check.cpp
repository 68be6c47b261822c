#include "job/release_check.h"

#include <cstring>

#include "host/decimal.h"
#include "host/http_transfer.h"
#include "job/feed_record.h"
#include "job/hex_coding.h"
#include "job/release_feed.h"
#include "job/run_log.h"

namespace tsj {

namespace {

// Installations take part by a number from 0 to 99: one below the feed's share is in.
constexpr std::uint32_t kRollNumbers = 100;
// The results of a check that found nothing to fetch, or could not judge.
constexpr char kUpToDate[] = "up_to_date", kNotYet[] = "not_yet", kKnownBad[] = "known_bad",
               kCheckedRecently[] = "checked_recently", kRecordUnreadable[] = "record_unreadable",
               kSkipped[] = "skipped";

// The longest validator kept: real ETags and dates are far shorter, and the record is read
// at every launch.
constexpr std::size_t kMaxValidator = 200;

// The server's validator as the record may keep it: one line of printable ASCII, else none.
bool is_kept_validator(const Text& sent) {
    for (const char c : sent)
        if (c < 0x20 || c > 0x7E) return false;
    return sent.size() <= kMaxValidator;
}

// The signed feed at the job's address, checked: null when it is to be judged further (or
// ask->not_modified: the recorded feed is), else the run's result.
const char* fetch_feed(Host& host, RunContext& context, FeedFetch* ask, Bytes* body,
                       ReleaseFeed* feed) {
    // The feed is checked against the key, so it counts as pinned: a redirect to http cannot
    // bring a feed of someone else's.
    *body = host.http_read_feed(context.feed_url, kMaxFeedBytes, ask);
    log_step(host, "feed", host.last_fetch_summary());
    if (ask->not_modified) return nullptr;
    if (body->empty()) return "feed_failed";
    // Nothing of the feed is read before its signature is known to be the publisher's.
    std::string_view signed_view;
    Bytes signature, digest;
    if (!split_signed_feed(*body, &signed_view, &signature)) return "feed_bad_signature";
    decode_hex_digits(host.sha256_hex(Text(signed_view)), &digest);
    if (!host.verify_build_signature(digest, signature)) return "feed_bad_signature";
    if (!read_release_feed(signed_view, feed)) return "feed_failed";
    const std::uint64_t now = host.utc_seconds();
    // A network that keeps serving an old feed would hold users on a build with a known hole.
    if (now >= feed->expires) return "feed_expired";
    if (feed->published > now + kFeedClockSkewSeconds) return "feed_from_the_future";
    return nullptr;
}

// Why this job cannot take the feed's build of several files, for the log; null when it can.
const char* set_refusal(Host& host, const RunContext& context, const ReleaseFeed& feed) {
    // A digest or signature pinned by the job is one file's: which of a set it meant cannot
    // be told, and no pin may be dropped unnoticed.
    if (!context.wanted.expected_sha256.empty() || !context.wanted.signature.empty())
        return "the job pins one file's sha256 or signature; a build of several files has none";
    const Text target = context.target_name + context.target_suffix;
    for (const BuildFile& file : feed.files)
        if (file.path.size() == target.size() &&
            (host.folds_letter_case() ? build_paths_clash(file.path, target) : file.path == target))
            return nullptr;
    return "the build of several files lacks the target";
}

// Gives the file of a set its address, the base and the path with each byte that an address
// cannot carry as it is written as %XX (so that the folder can be served as it was built), and
// its path with backslashes.
void place_file(std::string_view base, BuildFile* file) {
    static const char digits[] = "0123456789ABCDEF";
    file->url.assign(base.data(), base.size());
    for (char& c : file->path) {
        const unsigned char b = static_cast<unsigned char>(c), letter = b | 0x20;
        if ((letter >= 'a' && letter <= 'z') || (b >= '0' && b <= '9') || (b && strchr("-._~/", b)))
            file->url += c;
        else
            file->url += {'%', digits[b >> 4], digits[b & 15]};
        if (c == '/') c = '\\';
    }
}

// What a judged feed leaves in the record, and the run's word (null: its build is fetched).
const char* keep_record(Host& host, const RunContext& context, FeedRecord& record,
                        const Text& as_read, const char* word, std::uint64_t now) {
    if (word && context.check_hours > 0) feed_entry(record, context.feed_url).checked = now;
    // Without the record the next run is guarded by the one before; this one goes on.
    if (feed_record_text(record) != as_read && !write_feed_record(host, context, record))
        log_step(host, "record", "cannot be written, error " + decimal(host.last_error()));
    return word;
}

// The judgement of the feed: null when its build is to be fetched, else the run's result.
const char* judge_feed(Host& host, RunContext& context) {
    // Without a key, whoever answers for the feed's address could name any build at all.
    if (!host.has_build_key()) return "feed_unsigned";
    if (!is_web_address(context.feed_url)) return "feed_failed";
    // What this installation accepted before is known before anything is asked: a record that
    // cannot be read could let an older feed pass, so nothing is judged without it.
    FeedRecord record;
    if (read_feed_record(host, context, &record) == RecordRead::damaged) {
        log_step(host, "record", "cannot be read or is damaged: " + context.feed_state_path());
        return kRecordUnreadable;
    }
    const Text as_read = feed_record_text(record);
    const std::uint64_t now = host.utc_seconds();
    FeedEntry& entry = feed_entry(record, context.feed_url);
    // A clock set back since the last check asks again.
    if (context.check_hours > 0 && entry.checked > 0 && now >= entry.checked &&
        now - entry.checked < context.check_hours * 3600) {
        log_step(host, "feed",
                 "asked at " + utc_time_text(entry.checked) + ", within check_2_hours");
        return kCheckedRecently;
    }
    Bytes body;
    ReleaseFeed feed;
    FeedFetch ask;
    if (!entry.version.empty()) ask.validator = entry.validator;
    for (;;) {
        if (const char* refused = fetch_feed(host, context, &ask, &body, &feed)) return refused;
        if (!ask.not_modified) break;
        // The server vouches that the feed accepted last is still its feed: it is judged as
        // if it had come again, expiry first.
        if (now >= entry.expires) return "feed_expired";
        if (compare_versions(entry.version, context.current_version) <= 0)
            return keep_record(host, context, record, as_read, kUpToDate, now);
        // The record keeps no build: a newer version is asked for whole.
        ask.validator.clear();
    }
    if (!feed.files.empty()) {
        if (const char* why = set_refusal(host, context, feed)) {
            log_step(host, "feed", why);
            return "feed_failed";
        }
    }
    // Replay is judged per address by publication time alone: a later feed is accepted
    // whatever version it names (only the key holder can make one), so a release is withdrawn
    // by publishing the last good one again. A recorded time past what this clock allows came
    // from a clock that was ahead, and holds nothing back.
    if (!entry.version.empty() && feed.published < entry.published &&
        entry.published <= now + kFeedClockSkewSeconds)
        return "feed_replayed";
    entry.version.assign(feed.version.data(), feed.version.size());
    entry.published = feed.published;
    entry.expires = feed.expires;
    if (!is_kept_validator(ask.answer_validator)) ask.answer_validator.clear();
    entry.validator.swap(ask.answer_validator);
    if (record.roll >= kRollNumbers) {
        std::uint32_t drawn = 0;
        record.roll = host.random_number(&drawn) ? drawn % kRollNumbers : FeedRecord::kNoRoll;
    }
    // What support asks of a check: which version was offered over which, from when, and how
    // this installation's draw stood against the share.
    log_step(host, "release",
             context.current_version + " -> " + Text(feed.version) + ", published " +
                 utc_time_text(feed.published) + ", rollout draw " +
                 (record.roll < kRollNumbers ? decimal(record.roll) : Text("none")) +
                 " against share " + decimal(feed.rollout));
    const RolledBack* bad = rolled_back(record, feed.version);
    const char* word = nullptr;
    // Versions compare with the running build only, never with an earlier feed's: nothing is
    // ever downgraded, and a channel of lower versions is quiet on a higher one.
    if (compare_versions(feed.version, context.current_version) <= 0) {
        word = kUpToDate;
    } else if (bad) {
        log_step(host, "feed",
                 "version " + Text(feed.version) + " was rolled back here at " +
                     utc_time_text(bad->when) + ": not offered again");
        word = kKnownBad;
    } else if (!record.skipped.empty() && compare_versions(feed.version, record.skipped) == 0) {
        log_step(host, "feed", "version " + Text(feed.version) + " was skipped by the user");
        word = kSkipped;
    } else if (feed.rollout < kFullRollout && record.roll >= feed.rollout) {
        // No number drawn (the random source failed) counts as outside every partial rollout.
        word = kNotYet;
    }
    if (keep_record(host, context, record, as_read, word, now)) return word;
    context.offered_version.assign(feed.version.data(), feed.version.size());
    for (BuildFile& file : feed.files) place_file(feed.base_url, &file);
    context.build_files.swap(feed.files);
    context.download_url.assign(feed.url.data(), feed.url.size());
    context.build_size = feed.size;
    context.wanted.expected_sha256.assign(feed.sha256.data(), feed.sha256.size());
    context.wanted.signature.assign(feed.signature.data(), feed.signature.size());
    Text shown = host.from_utf8(Text(feed.show));
    context.display_name.swap(shown);
    // The notice's lines end Windows' way on every platform, as its own texts do.
    for (const char c : feed.notes) {
        if (c == '\r') continue;
        if (c == '\n') context.release_notes += '\r';
        context.release_notes += c;
    }
    return nullptr;
}

}  // namespace

bool find_release(Host& host, RunContext& context) {
    const char* word = judge_feed(host, context);
    if (!word) return true;
    // An application starts the updater at every launch: a box at each one for an offline
    // machine or a withdrawn feed would tell the user of nothing they can act on.
    log_result(host, word);
    return false;
}

bool skip_release(Host& host, const RunContext& context) {
    FeedRecord record;
    if (context.offered_version.empty() ||
        read_feed_record(host, context, &record) == RecordRead::damaged)
        return false;
    record.skipped = context.offered_version;
    return write_feed_record(host, context, record);
}

}  // namespace tsj
