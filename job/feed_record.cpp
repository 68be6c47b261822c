#include "job/feed_record.h"

#include "host/decimal.h"
#include "host/http_transfer.h"
#include "job/release_feed.h"
#include "job/run_log.h"

namespace tsj {

namespace {

constexpr char kRecordFormatLine[] = "tolvan_sj record 1";
// The earlier layout's own line after the feed's.
constexpr char kEarlierRollKey[] = "local_roll";
// A rollout number is below 100; a record holding another is no record of ours.
constexpr std::uint64_t kLargestRoll = 99;

bool one_line(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// The record of the layout before this one: the accepted feed's signed lines as they came,
// and the rollout number.
bool parse_earlier_record(std::string_view text, const Text& address, FeedRecord* record) {
    ReleaseFeed feed;
    std::string_view roll;
    std::uint64_t number = 0;
    if (!read_release_feed(text, &feed) || !feed_field(text, kEarlierRollKey, &roll) ||
        !read_decimal(roll, kLargestRoll, &number))
        return false;
    record->roll = std::uint32_t(number);
    FeedEntry& entry = feed_entry(*record, address);
    entry.version.assign(feed.version.data(), feed.version.size());
    entry.published = feed.published;
    entry.expires = feed.expires;
    return true;
}

// The keys of a record's lines, as kKeyNames spells them; a feed's own fields from version on.
enum class Key {
    roll,
    rolled_back,
    skipped,
    feed,
    version,
    validator,
    published,
    expires,
    checked,
    other
};
constexpr const char* kKeyNames[] = {"roll",      "rolled_back", "skipped", "feed",   "version",
                                     "validator", "published",   "expires", "checked"};

Key key_of(std::string_view name) {
    int i = 0;
    while (i < int(Key::other) && name != kKeyNames[i]) ++i;
    return Key(i);
}

bool read_number(std::string_view text, std::uint64_t* number) {
    return read_decimal(text, UINT64_MAX, number);
}

}  // namespace

FeedEntry& feed_entry(FeedRecord& record, const Text& address) {
    for (FeedEntry& entry : record.feeds)
        if (entry.address == address) return entry;
    if (record.feeds.size() >= kMaxFeedEntries) record.feeds.erase(record.feeds.begin());
    record.feeds.push_back(FeedEntry());
    record.feeds.back().address = address;
    return record.feeds.back();
}

const RolledBack* rolled_back(const FeedRecord& record, std::string_view version) {
    for (const RolledBack& back : record.rolled_back)
        if (is_version_text(back.version) && compare_versions(back.version, version) == 0)
            return &back;
    return nullptr;
}

Text feed_record_text(const FeedRecord& record) {
    Text text = joined({kRecordFormatLine, "\n"});
    if (record.roll != FeedRecord::kNoRoll)
        append_joined(text, {"roll=", decimal(record.roll), "\n"});
    for (const RolledBack& back : record.rolled_back)
        append_joined(text, {"rolled_back=", back.version, " ", decimal(back.when), "\n"});
    if (!record.skipped.empty()) append_joined(text, {"skipped=", record.skipped, "\n"});
    for (const FeedEntry& entry : record.feeds) {
        append_joined(text, {"feed=", entry.address, "\nversion=", entry.version, "\npublished=",
                             decimal(entry.published), "\nexpires=", decimal(entry.expires), "\n"});
        if (entry.checked) append_joined(text, {"checked=", decimal(entry.checked), "\n"});
        if (!entry.validator.empty()) append_joined(text, {"validator=", entry.validator, "\n"});
    }
    return text;
}

bool parse_feed_record(std::string_view text, const Text& earlier_address, FeedRecord* record) {
    *record = FeedRecord();
    std::string_view rest = text;
    const std::string_view format = take_line(&rest);
    if (format == kFeedFormatLine) return parse_earlier_record(text, earlier_address, record);
    if (format != kRecordFormatLine) return false;
    FeedEntry* entry = nullptr;
    while (!rest.empty()) {
        const std::string_view line = take_line(&rest);
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || !one_line(line)) return false;
        const Key key = key_of(line.substr(0, eq));
        const std::string_view value = line.substr(eq + 1);
        // A feed's fields come after the address they belong to.
        if (key >= Key::version && key < Key::other && !entry) return false;
        std::uint64_t number = 0;
        bool good = true;
        switch (key) {
            case Key::roll:
                good = read_decimal(value, kLargestRoll, &number);
                record->roll = std::uint32_t(number);
                break;
            case Key::rolled_back: {
                const std::size_t blank = value.find(' ');
                RolledBack back;
                good = blank != std::string_view::npos && is_version_text(value.substr(0, blank)) &&
                       read_number(value.substr(blank + 1), &back.when);
                back.version.assign(value.data(), good ? blank : 0);
                if (good) record->rolled_back.push_back(back);
                break;
            }
            case Key::skipped:
                good = is_version_text(value);
                record->skipped.assign(value.data(), value.size());
                break;
            case Key::feed:
                good = is_web_address(value);
                if (good) entry = &feed_entry(*record, Text(value));
                break;
            case Key::version:
                good = is_version_text(value);
                entry->version.assign(value.data(), value.size());
                break;
            case Key::validator:
                entry->validator.assign(value.data(), value.size());
                break;
            case Key::published:
                good = read_number(value, &entry->published);
                break;
            case Key::expires:
                good = read_number(value, &entry->expires);
                break;
            case Key::checked:
                good = read_number(value, &entry->checked);
                break;
            case Key::other:
                // A later updater's, and not kept.
                break;
        }
        if (!good) return false;
    }
    for (const FeedEntry& each : record->feeds)
        if (each.version.empty()) return false;
    return true;
}

RecordRead read_feed_record(Host& host, const RunContext& context, FeedRecord* record) {
    *record = FeedRecord();
    const Text path = context.feed_state_path();
    Bytes text;
    const bool read = host.hold_file(path, &text);
    host.release_held_file();
    // A record that is there and cannot be read is not taken for none: an older feed would
    // then pass as the first.
    if (!read) return host.file_exists(path) ? RecordRead::damaged : RecordRead::none;
    return parse_feed_record(text, context.feed_url, record) ? RecordRead::read
                                                             : RecordRead::damaged;
}

bool write_feed_record(Host& host, const RunContext& context, const FeedRecord& record) {
    return host.write_data_file(context.feed_state_path(), feed_record_text(record));
}

void note_rolled_back(Host& host, const RunContext& context) {
    if (context.offered_version.empty()) return;
    FeedRecord record;
    if (read_feed_record(host, context, &record) == RecordRead::damaged) {
        log_step(
            host, "record",
            {"cannot be read: version ", context.offered_version, " is not noted as rolled back"});
        return;
    }
    RolledBack back{context.offered_version, host.utc_seconds()};
    for (std::size_t i = 0; i < record.rolled_back.size(); ++i)
        if (compare_versions(record.rolled_back[i].version, back.version) == 0)
            record.rolled_back.erase(record.rolled_back.begin() + long(i--));
    if (record.rolled_back.size() >= kMaxRolledBack)
        record.rolled_back.erase(record.rolled_back.begin());
    record.rolled_back.push_back(back);
    if (write_feed_record(host, context, record))
        log_step(host, "record",
                 {"version ", back.version, " noted as rolled back: no feed offers it again"});
    else
        log_step(host, "record",
                 {"cannot write: version ", back.version, " is not noted as rolled back"});
}

}  // namespace tsj
