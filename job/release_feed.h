// The release feed: one small signed text file, hosted beside the build, that tells the
// updater which build is the newest. README ("Release feed") gives the format byte for byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "job/job_rules.h"
#include "job/run_context.h"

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
// Release notes are a few lines for the notice, not a change log: the notice must still fit
// on a small screen.
constexpr std::size_t kMaxNotesBytes = 1024;
// How far ahead of this machine's clock a feed's publication may lie: a clock set a day
// wrong (a time zone taken for UTC, a battery gone flat) still takes a feed made a moment
// ago; a feed dated later than that is refused, so that it never holds back the feeds after it.
constexpr std::uint64_t kFeedClockSkewSeconds = 24 * 3600;
// The most files a build of several files may have (TSJ_JOB_SET_FILES_MAX, which the
// publishing tool applies too).
constexpr std::size_t kMaxBuildFiles = 512;

// The SHA-256 of no bytes, which a file of size 0 of a build of several files must name.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The texts are views into the bytes the feed was read from.
struct ReleaseFeed {
    std::string_view version;
    std::string_view url;  // the build, http or https
    // A build of several files: its files (in the feed's order, each path with '/' as the feed
    // gives it and no address yet) and the address they lie under, which ends with '/'. Empty
    // for a build of one file, whose url, size, sha256 and signature a set has none of.
    std::string_view base_url;
    std::vector<BuildFile> files;
    std::uint64_t size = 0;
    std::string_view sha256;                   // 64 hex digits
    std::string_view signature;                // the build's signature as hex digits
    std::string_view show;                     // the notice's name of the new version, UTF-8
    std::uint64_t published = 0, expires = 0;  // UTC seconds since 1970
    unsigned rollout = kFullRollout;           // percent of installations
    Bytes notes;                               // UTF-8 release notes, lines ended by LF
};

// The next line of *text, without its LF and the CRs before it (so that a feed written with
// CR LF line ends reads alike), taken off *text.
std::string_view take_line(std::string_view* text);

// The value of the one "key=value" line of text; false when the key is absent or given twice,
// since which line was meant cannot be told.
bool feed_field(std::string_view text, std::string_view key, std::string_view* value);

// Splits a feed into the bytes its last line signs (every byte before that line) and the
// signature the line holds. False when the last line is not "feed_signature=" and an even
// run of hex digits (an LF may end it).
bool split_signed_feed(std::string_view feed, std::string_view* signed_part, Bytes* signature);

// The fields of a feed's signed part. False when the first line is not kFeedFormatLine, a
// field is missing (only show, rollout and notes may be), malformed or given twice: the address
// not http or https, the size 0 or past the largest build, sha256 not 64 hexadecimal digits, the
// build's signature not an even run of them, the rollout past 100, or the notes (UTF-8, "\n"
// for a line end and "\\" for a backslash) not so or longer than kMaxNotesBytes.
// A feed with "file=" lines names a build of several files, one line "file=SIZE SHA256 PATH"
// each, and takes "base_url=" in place of url, size, sha256 and signature; it is false, beside
// the above, with any of those four lines, without a base_url that is an http or https address
// ending with '/', or when a file's size is past the largest build, its sha256 is not 64
// lower-case hex digits (that of no bytes for a size of 0), its path fails is_build_path or
// clashes with another's (build_paths_clash), or there are more than kMaxBuildFiles files or
// more than kMaxBuildBytes in all.
bool read_release_feed(std::string_view signed_part, ReleaseFeed* feed);

// Negative, 0 or positive as version a is below, equal to or above b, number by number
// ("1.10" above "1.9"); a missing number counts as 0 ("2.0" equals "2"). Both must pass
// is_version_text.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace tsj
