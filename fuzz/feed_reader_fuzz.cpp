// The release feed's reader on any bytes, as a server or a network may answer: the part it
// takes as signed is the feed's own first bytes up to its last line, what it reads from a
// feed holds the rules the updater relies on (a version, a web address, a size within the
// build's bound, a share of at most 100 %), no value spans a line, and a feed written
// anew from the values read reads back to the same values. Of a build of several files, every
// path taken joins under the application's folder, whatever it holds, without reaching a name
// of the updater's own, and the set keeps within its bounds and clashes nowhere. The version rule
// holds with the header's, and the comparison is an order. The record of accepted feeds reads back
// as it is written.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/property.h"
#include "job/build_check.h"
#include "job/feed_record.h"
#include "job/hex_coding.h"
#include "job/job_rules.h"
#include "job/release_feed.h"
#include "tools/tolvan_sj_job.h"

namespace {

using namespace tsj;

bool same(const ReleaseFeed& a, const ReleaseFeed& b) {
    if (a.files.size() != b.files.size()) return false;
    for (std::size_t i = 0; i < a.files.size(); ++i)
        if (a.files[i].path != b.files[i].path || a.files[i].size != b.files[i].size ||
            a.files[i].sha256 != b.files[i].sha256)
            return false;
    return a.version == b.version && a.url == b.url && a.size == b.size && a.sha256 == b.sha256 &&
           a.signature == b.signature && a.show == b.show && a.published == b.published &&
           a.expires == b.expires && a.rollout == b.rollout &&
           (a.files.empty() || a.base_url == b.base_url);
}

Text written_anew(const ReleaseFeed& f) {
    Text text = Text(kFeedFormatLine) + "\nversion=" + Text(f.version);
    if (f.files.empty()) {
        text += "\nurl=" + Text(f.url) + "\nsize=" + std::to_string(f.size) +
                "\nsha256=" + Text(f.sha256) + "\nsignature=" + Text(f.signature);
    } else {
        text += "\nbase_url=" + Text(f.base_url);
        for (const BuildFile& file : f.files)
            text += "\nfile=" + std::to_string(file.size) + " " + file.sha256 + " " + file.path;
    }
    text += "\nshow=" + Text(f.show) + "\npublished=" + std::to_string(f.published) +
            "\nexpires=" + std::to_string(f.expires) + "\nrollout=" + std::to_string(f.rollout) +
            "\n";
    return text;
}

// The parts of the path that joining path (with '/') to folder (with '\\') gives once "." and
// ".." are taken as Windows takes them, and a part's trailing dots and blanks dropped, as
// Windows drops them; an alternate stream's ':' and a drive's start another path.
std::vector<Text> joined_parts(const Text& folder, const Text& path, bool* elsewhere) {
    Text whole = folder + "\\" + path;
    for (char& c : whole)
        if (c == '/') c = '\\';
    *elsewhere = whole.find(':', 2) != Text::npos;
    std::vector<Text> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(whole.find('\\', begin), whole.size());
        Text part = whole.substr(begin, end - begin);
        while (!part.empty() && part != "." && part != ".." &&
               (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !part.empty()) {
            parts.push_back(part);
        }
        if (end == whole.size()) return parts;
        begin = end + 1;
    }
}

Text lower(Text text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

void check_set(const ReleaseFeed& feed, const Bytes& input) {
    if (!feed.url.empty() || !feed.sha256.empty() || !feed.signature.empty() || feed.size != 0)
        property_failed("a set's feed with a one file's line taken", input);
    if (!is_http_address(Text(feed.base_url)) || feed.base_url.back() != '/')
        property_failed("a base address that is no web address ending with '/'",
                        Text(feed.base_url));
    if (feed.files.size() > kMaxBuildFiles) property_failed("more files than the bound", input);
    const std::vector<Text> folder = {"C:", "app"};
    std::uint64_t total = 0;
    std::set<Text> seen;
    for (const BuildFile& file : feed.files) {
        total += file.size;
        Bytes digits;
        if (file.sha256.size() != 64 || lower(file.sha256) != file.sha256 ||
            !decode_hex_digits(file.sha256, &digits) ||
            (file.size == 0 && file.sha256 != kEmptySha256))
            property_failed("a file's sha256 taken that cannot be its own", file.sha256);
        if (!is_build_path(file.path))
            property_failed("a path taken that the rule refuses", file.path);
        bool elsewhere = false;
        const std::vector<Text> parts = joined_parts("C:\\app", file.path, &elsewhere);
        if (elsewhere || parts.size() <= folder.size() ||
            !std::equal(folder.begin(), folder.end(), parts.begin()))
            property_failed("a path taken that leaves the application's folder", file.path);
        for (std::size_t i = folder.size(); i < parts.size(); ++i) {
            const Text part = lower(parts[i]);
            if (part.compare(0, 9, "tolvan_sj") == 0 || part.find(".tolvan") != Text::npos)
                property_failed("a path taken that reaches a name of the updater's own", file.path);
        }
        // Joined, no two files are one, nor one the folder of another, on Windows.
        Text key;
        for (std::size_t i = folder.size(); i < parts.size(); ++i) {
            key += lower(parts[i]);
            if (i + 1 < parts.size() && seen.count(key + "\x01"))
                property_failed("a file taken that is the folder of another", file.path);
            if (i + 1 < parts.size()) seen.insert(key + "\x02");
            key += '\\';
        }
        key.pop_back();
        if (seen.count(key + "\x01") || seen.count(key + "\x02"))
            property_failed("two files taken that are one, or a file and a folder", file.path);
        seen.insert(key + "\x01");
    }
    if (total > kMaxBuildBytes) property_failed("a set past the largest build taken", input);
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
    const bool taken = read_release_feed(input, &feed);
    if (taken && !feed.files.empty()) {
        check_set(feed, input);
        const Text again = written_anew(feed);
        ReleaseFeed reread;
        if (!read_release_feed(again, &reread) || !same(feed, reread))
            property_failed("a set's feed written from the values read does not read back", again);
    } else if (taken) {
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
