// What the release check keeps for one target across runs, in the staging folder: a small
// text file of known fields only, replaced whole at each change (README, "Release feed").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// The last feed accepted from one address.
struct FeedEntry {
    Text address;
    Text version;
    std::uint64_t published = 0, expires = 0;
    // When a run last ended with nothing to fetch from this feed; 0: never.
    std::uint64_t checked = 0;
    // The server's validator of the feed accepted (an ETag or a Last-Modified text), for a
    // conditional request; empty: none kept. One line of printable ASCII.
    Text validator;
};

// A version whose start failed here and was rolled back, and when (UTC seconds).
struct RolledBack {
    Text version;
    std::uint64_t when = 0;
};

struct FeedRecord {
    // The installation's rollout number, drawn once; kNoRoll: none drawn yet.
    static constexpr std::uint32_t kNoRoll = 0xFFFFFFFFu;
    std::uint32_t roll = kNoRoll;
    std::vector<RolledBack> rolled_back;
    // The version the user chose to skip at the notice; empty: none. One at a time: skipping
    // another takes its place.
    Text skipped;
    std::vector<FeedEntry> feeds;
};

// The most of each list that a record keeps: the oldest goes first. A job moves between a
// few channels, and a version rolled back long ago has long been passed by.
constexpr std::size_t kMaxFeedEntries = 8, kMaxRolledBack = 16;

enum class RecordRead {
    none,     // no record: the first feed of this target
    read,     // *record holds it
    damaged,  // a record exists but cannot be read, or is not one: nothing may be judged by it
};

// The record of context's target. A record of the earlier layout (the accepted feed's signed
// lines and the rollout number) is read as the entry of context.feed_url.
RecordRead read_feed_record(Host& host, const RunContext& context, FeedRecord* record);

// The record's text, from its known fields only, and the text read back: false for a text
// that is no record. earlier_address is the address an earlier layout's entry is taken for.
Text feed_record_text(const FeedRecord& record);
bool parse_feed_record(std::string_view text, const Text& earlier_address, FeedRecord* record);

// The entry of address, made (the oldest dropped past kMaxFeedEntries) when there is none.
FeedEntry& feed_entry(FeedRecord& record, const Text& address);
// The rollback of version, or null.
const RolledBack* rolled_back(const FeedRecord& record, std::string_view version);

// Replaces the record whole; false when it could not be written (the one before stays).
bool write_feed_record(Host& host, const RunContext& context, const FeedRecord& record);

// For a run that rolled back the build a feed offered: its version goes into the record, so
// that no feed offers it to this installation again. Nothing for a job that named its build.
void note_rolled_back(Host& host, const RunContext& context);

}  // namespace tsj
