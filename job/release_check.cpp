#include "job/release_check.h"

#include "host/http_transfer.h"
#include "job/hex_coding.h"
#include "job/release_feed.h"
#include "job/run_log.h"

namespace tsj {

namespace {

// Installations take part by a number from 0 to 99: one below the feed's share is in.
constexpr std::uint32_t kRollNumbers = 100;
constexpr char kUpToDate[] = "up_to_date", kNotYet[] = "not_yet";
// The record's own line after the feed's: a key that no feed uses (README reserves "local_").
constexpr char kRollKey[] = "local_roll";

// The judgement of the feed: null when its build is to be fetched, else the run's result.
const char* judge_feed(Host& host, RunContext& context) {
    // Without a key, whoever answers for the feed's address could name any build at all.
    if (!host.has_build_key()) return "feed_unsigned";
    // The feed is checked against the key, so it counts as pinned: a redirect to http cannot
    // bring a feed of someone else's.
    const Bytes body = host.http_read_file(context.feed_url, kMaxFeedBytes, true);
    log_step(host, "feed", host.last_fetch_summary());
    if (body.empty()) return "feed_failed";
    // Nothing of the feed is read before its signature is known to be the publisher's.
    std::string_view signed_view;
    Bytes signature;
    if (!split_signed_feed(body, &signed_view, &signature)) return "feed_bad_signature";
    Text line;
    line.assign(signed_view.data(), signed_view.size());
    ReleaseFeed feed;
    Bytes digest;
    decode_hex_digits(host.sha256_hex(line), &digest);
    if (!host.verify_build_signature(digest, signature)) return "feed_bad_signature";
    if (!read_release_feed(signed_view, &feed)) return "feed_failed";
    const std::uint64_t now = host.utc_seconds();
    // A network that keeps serving an old feed would hold users on a build with a known hole.
    if (now >= feed.expires) return "feed_expired";

    // The record of this target is the last feed accepted for it, with the installation's
    // rollout number: as no older feed is ever accepted, it holds the highest version and the
    // latest publication time seen. An unreadable record counts as none.
    const Text record_path = context.feed_state_path();
    Bytes record;
    host.hold_file(record_path, &record);
    host.release_held_file();
    ReleaseFeed accepted;
    if (read_release_feed(record, &accepted) &&
        (feed.published < accepted.published ||
         compare_versions(feed.version, accepted.version) < 0))
        return "feed_replayed";
    std::uint64_t roll = kRollNumbers;
    std::uint32_t drawn = 0;
    if (!feed_number(record, kRollKey, kRollNumbers - 1, &roll))
        roll = host.random_number(&drawn) ? drawn % kRollNumbers : kRollNumbers;
    line += kRollKey;
    line += "=";
    line += decimal(roll);
    line += "\n";
    // Without the record the next run is guarded by expiry alone; this one goes on.
    if (line != record) host.write_file_durably(record_path, line);

    // What support asks of a check: which version was offered over which, from when, and how
    // this installation's draw stood against the share.
    log_step(host, "release",
             context.current_version + " -> " + Text(feed.version) + ", published " +
                 utc_time_text(feed.published) + ", rollout draw " +
                 (roll < kRollNumbers ? decimal(roll) : Text("none")) + " against share " +
                 decimal(feed.rollout));
    if (compare_versions(feed.version, context.current_version) <= 0) return kUpToDate;
    // No number drawn (the random source failed) counts as outside every partial rollout.
    if (feed.rollout < kFullRollout && roll >= feed.rollout) return kNotYet;
    context.download_url.assign(feed.url.data(), feed.url.size());
    context.build_size = feed.size;
    context.wanted.expected_sha256.assign(feed.sha256.data(), feed.sha256.size());
    context.wanted.signature.assign(feed.signature.data(), feed.signature.size());
    line.assign(feed.show.data(), feed.show.size());
    Text shown = host.from_utf8(line);
    context.display_name.swap(shown);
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

}  // namespace tsj
