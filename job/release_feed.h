// The release feed: one small signed text file, hosted beside the build, that tells the
// updater which build is the newest. README ("Release feed") gives the format byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host.h"
#include "job/job_rules.h"

namespace tsj {

// A feed is a page of text: a larger body is no feed, and the bound keeps an endless one
// from costing more than a moment.
constexpr std::uint64_t kMaxFeedBytes = 64 * 1024;
// The first line. A later format that old updaters could misread takes another number; one
// that only adds keys keeps this one, since unknown keys are ignored.
constexpr char kFeedFormatLine[] = "tolvan_sj feed 1";
// The key of the last line, which signs every byte before it.
constexpr char kFeedSignatureKey[] = "feed_signature";
constexpr unsigned kFullRollout = 100;

// The texts are views into the bytes the feed was read from.
struct ReleaseFeed {
    std::string_view version;
    std::string_view url;  // the build, http or https
    std::uint64_t size = 0;
    std::string_view sha256;                   // 64 hex digits
    std::string_view signature;                // the build's signature as hex digits
    std::string_view show;                     // the notice's name of the new version, UTF-8
    std::uint64_t published = 0, expires = 0;  // UTC seconds since 1970
    unsigned rollout = kFullRollout;           // percent of installations
};

// Reads the "key=value" lines of text into values[i] for keys[i] (views into text), bit i of
// *seen set for each found; other lines are ignored. Lines end with LF, the CRs before it
// dropped. False when a key is given twice, since which line was meant cannot be told.
bool read_feed_fields(std::string_view text, const char* const* keys, int count,
                      std::string_view* values, unsigned* seen);

// The value of the "key=value" line of text as a plain decimal number of at most most; false
// when the line is absent, given twice, or holds anything else.
bool feed_number(std::string_view text, const char* key, std::uint64_t most, std::uint64_t* value);

// Splits a feed into the bytes its last line signs (every byte before that line) and the
// signature the line holds. False when the last line is not "feed_signature=" and an even
// run of hex digits (an LF may end it).
bool split_signed_feed(std::string_view feed, std::string_view* signed_part, Bytes* signature);

// The fields of a feed's signed part. False when the first line is not kFeedFormatLine, a
// field is missing (only show and rollout may be), malformed or given twice, the address is
// not http or https, the size is 0 or past the largest build, or the rollout past 100.
bool read_release_feed(std::string_view signed_part, ReleaseFeed* feed);

// Negative, 0 or positive as version a is below, equal to or above b, number by number
// ("1.10" above "1.9"); a missing number counts as 0 ("2.0" equals "2"). Both must pass
// is_version_text.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace tsj
