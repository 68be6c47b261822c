#include "job/release_feed.h"

#include "host/decimal.h"
#include "host/web_address.h"
#include "job/build_check.h"
#include "job/hex_coding.h"

namespace tsj {

namespace {

// The numbers of a version, missing ones 0; false when text is no version. Nine digits at
// most, leading zeros too: the length the writing applications check, and one that no
// number can overflow.
bool version_numbers(std::string_view text, std::uint32_t numbers[4]) {
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
    const char* from = text.data();
    const char* const end = from + text.size();
    for (int n = 0; n < 4; ++n) {
        const char* dot = from;
        while (dot < end && *dot != '.') ++dot;
        std::uint64_t number = 0;
        if (dot - from > 9 ||
            !read_decimal(std::string_view(from, std::size_t(dot - from)), UINT64_MAX, &number))
            return false;
        numbers[n] = std::uint32_t(number);
        if (dot == end) return true;
        from = dot + 1;
    }
    return false;
}

// The line at the start of text, without its LF and the CRs before it, so that no value ends
// with a CR that a feed written with CR LF line ends would make it lose.
std::string_view first_line(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\n') ++end;
    while (end > 0 && text[end - 1] == '\r') --end;
    return std::string_view(text.data(), end);
}

// The keys of a feed, in the order of ReleaseFeed's views and then the numbers' texts.
const char* const kFeedKeys[] = {"version", "url",       "sha256",  "signature", "show",
                                 "size",    "published", "expires", "rollout"};
constexpr unsigned kRequiredKeys = 0xEF;  // all but show and rollout

}  // namespace

bool read_feed_fields(std::string_view text, const char* const* keys, int count,
                      std::string_view* values, unsigned* seen) {
    *seen = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const std::string_view line = first_line(std::string_view(at, std::size_t(end - at)));
        std::size_t eq = 0;
        while (eq < line.size() && line[eq] != '=') ++eq;
        for (int i = 0; eq < line.size() && i < count; ++i) {
            if (std::string_view(line.data(), eq) != keys[i]) continue;
            if (*seen & (1u << i)) return false;
            *seen |= 1u << i;
            values[i] = std::string_view(line.data() + eq + 1, line.size() - eq - 1);
        }
        while (at < end && *at != '\n') ++at;
        ++at;
    }
    return true;
}

bool feed_number(std::string_view text, const char* key, std::uint64_t most, std::uint64_t* value) {
    std::string_view digits;
    unsigned seen = 0;
    return read_feed_fields(text, &key, 1, &digits, &seen) && seen &&
           read_decimal(digits, most, value);
}

bool split_signed_feed(std::string_view feed, std::string_view* signed_part, Bytes* signature) {
    std::size_t line = feed.size();
    if (line > 0 && feed[line - 1] == '\n') --line;
    while (line > 0 && feed[line - 1] != '\n') --line;
    const std::string_view last =
        first_line(std::string_view(feed.data() + line, feed.size() - line));
    constexpr std::string_view key = "feed_signature=";
    *signed_part = std::string_view(feed.data(), line);
    return line != 0 && last.size() > key.size() &&
           std::string_view(last.data(), key.size()) == key &&
           decode_hex_digits(std::string_view(last.data() + key.size(), last.size() - key.size()),
                             signature);
}

bool read_release_feed(std::string_view signed_part, ReleaseFeed* feed) {
    std::string_view values[9];
    values[8] = "100";
    unsigned seen = 0;
    std::uint64_t share = 0;
    if (first_line(signed_part) != kFeedFormatLine ||
        !read_feed_fields(signed_part, kFeedKeys, 9, values, &seen) ||
        (seen & kRequiredKeys) != kRequiredKeys || !read_decimal(values[8], kFullRollout, &share))
        return false;
    feed->version = values[0];
    feed->url = values[1];
    feed->sha256 = values[2];
    feed->signature = values[3];
    feed->show = values[4];
    feed->rollout = unsigned(share);
    return is_version_text(feed->version) && is_web_address(feed->url) &&
           read_decimal(values[5], kMaxBuildBytes, &feed->size) && feed->size > 0 &&
           read_decimal(values[6], UINT64_MAX, &feed->published) &&
           read_decimal(values[7], UINT64_MAX, &feed->expires);
}

int compare_versions(std::string_view a, std::string_view b) {
    std::uint32_t x[4], y[4];
    version_numbers(a, x);
    version_numbers(b, y);
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

}  // namespace tsj
