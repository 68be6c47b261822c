// The release feed's reader on any bytes, as a server or a network may answer: the part it
// takes as signed is the feed's own first bytes up to its last line, what it reads from a
// feed holds the rules the updater relies on (a version, a web address, a size within the
// build's bound, a share of at most 100 %), no value spans a line, and a feed written
// anew from the values read reads back to the same values. The version rule holds with the
// header's, and the comparison is an order. The record of accepted feeds reads back as it
// is written.
#include <cstdint>

#include "fuzz/property.h"
#include "job/build_check.h"
#include "job/feed_record.h"
#include "job/hex_coding.h"
#include "job/release_feed.h"
#include "tools/tolvan_sj_job.h"

namespace {

using namespace tsj;

bool same(const ReleaseFeed& a, const ReleaseFeed& b) {
    return a.version == b.version && a.url == b.url && a.size == b.size && a.sha256 == b.sha256 &&
           a.signature == b.signature && a.show == b.show && a.published == b.published &&
           a.expires == b.expires && a.rollout == b.rollout;
}

Text written_anew(const ReleaseFeed& f) {
    Text text = Text(kFeedFormatLine) + "\nversion=" + Text(f.version) + "\nurl=" + Text(f.url) +
                "\nsize=" + std::to_string(f.size) + "\nsha256=" + Text(f.sha256) +
                "\nsignature=" + Text(f.signature) + "\nshow=" + Text(f.show) +
                "\npublished=" + std::to_string(f.published) +
                "\nexpires=" + std::to_string(f.expires) +
                "\nrollout=" + std::to_string(f.rollout) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(reinterpret_cast<const char*>(data), size);

    std::string_view signed_part;
    Bytes signature;
    if (split_signed_feed(input, &signed_part, &signature)) {
        if (signed_part.empty() || signed_part.back() != '\n' ||
            input.compare(0, signed_part.size(), signed_part) != 0)
            property_failed("the signed part is not the feed's first bytes up to a line end",
                            input);
        if (signature.empty()) property_failed("an empty signature taken", input);
    }

    ReleaseFeed feed;
    if (read_release_feed(input, &feed)) {
        if (!is_version_text(feed.version))
            property_failed("a feed of no version taken", Text(feed.version));
        if (!is_http_address(Text(feed.url)))
            property_failed("a build address that is no web address", Text(feed.url));
        if (feed.size == 0 || feed.size > kMaxBuildBytes)
            property_failed("a size out of bounds", input);
        if (feed.rollout > kFullRollout) property_failed("a share past 100 %", input);
        Bytes digits;
        if (feed.sha256.size() != 64 || !decode_hex_digits(feed.sha256, &digits))
            property_failed("a sha256 that is not 64 hex digits taken", Text(feed.sha256));
        if (feed.signature.empty() || !decode_hex_digits(feed.signature, &digits))
            property_failed("a build signature that is no even run of hex digits taken",
                            Text(feed.signature));
        for (const std::string_view value :
             {feed.version, feed.url, feed.sha256, feed.signature, feed.show})
            if (value.find('\n') != std::string_view::npos)
                property_failed("a value spanning lines", Text(value));
        const Text again = written_anew(feed);
        ReleaseFeed reread;
        if (!read_release_feed(again, &reread) || !same(feed, reread))
            property_failed("a feed written from the values read does not read back", again);
    }

    // The record this updater keeps beside the feed's, read from any bytes: one it takes is
    // written anew from its known fields and reads back to the same text.
    FeedRecord record;
    if (parse_feed_record(input, "https://example.test/app.feed", &record)) {
        const Text text = feed_record_text(record);
        FeedRecord again;
        if (!parse_feed_record(text, "https://example.test/other.feed", &again) ||
            feed_record_text(again) != text)
            property_failed("a record written from the fields read does not read back", text);
    }

    // The version rule and the order, on the input's first line as a version text.
    const Text version = input.substr(0, input.find('\n'));
    if (is_version_text(version) !=
        (tsj_job_is_version(up_to_zero(version).c_str()) != 0 && version.find('\0') == Text::npos))
        property_failed("the updater and the header disagree on a version", version);
    if (is_version_text(version)) {
        const Text higher = version + ".1";
        if (is_version_text(higher) && compare_versions(higher, version) <= 0)
            property_failed("a version with a number more is not above it", version);
        if (compare_versions(version, version) != 0)
            property_failed("a version differs from itself", version);
        if (is_version_text(version + ".0") && compare_versions(version, version + ".0") != 0)
            property_failed("a zero more changes a version", version);
    }
    return 0;
}
