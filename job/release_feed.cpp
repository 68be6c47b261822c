#include "job/release_feed.h"

#include "host/http_transfer.h"
#include "job/hex_coding.h"
#include "job/replacement_stage.h"

namespace tsj {

namespace {

// The numbers of a version, missing ones 0.
void version_numbers(std::string_view text, std::uint32_t numbers[4]) {
    int n = 0;
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
    for (const char c : text) {
        if (c == '.')
            ++n;
        else
            numbers[n] = numbers[n] * 10 + std::uint32_t(c - '0');
    }
}

bool number_of(std::string_view digits, std::uint64_t* value) { return parse_decimal(Text(digits), *value); }

// The line at the start of text, without its LF and the CRs before it, so that no value ends
// with a CR that a feed written with CR LF line ends would make it lose.
std::string_view first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

bool read_feed_fields(std::string_view text, const FeedField* fields, int count, unsigned* seen) {
    *seen = 0;
    while (!text.empty()) {
        const std::string_view line = first_line(text);
        const std::size_t end = text.find('\n');
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t eq = line.find('=');
        for (int i = 0; eq != std::string_view::npos && i < count; ++i) {
            if (line.substr(0, eq) != fields[i].key) continue;
            if (*seen & (1u << i)) return false;
            *seen |= 1u << i;
            *fields[i].value = line.substr(eq + 1);
        }
    }
    return true;
}

bool split_signed_feed(std::string_view feed, std::string_view* signed_part, Bytes* signature) {
    if (!feed.empty() && feed.back() == '\n') feed.remove_suffix(1);
    const std::size_t line = feed.rfind('\n') + 1;
    const std::string_view last = first_line(feed.substr(line));
    constexpr std::string_view key = "feed_signature=";
    *signed_part = feed.substr(0, line);
    return line != 0 && last.substr(0, key.size()) == key &&
           decode_hex_digits(Text(last.substr(key.size())), signature) && !signature->empty();
}

bool read_release_feed(std::string_view signed_part, ReleaseFeed* feed) {
    std::string_view size, published, expires, rollout = "100";
    const FeedField fields[] = {{"version", &feed->version},     {"url", &feed->url},   {"sha256", &feed->sha256},
                                {"signature", &feed->signature}, {"size", &size},       {"published", &published},
                                {"expires", &expires},           {"show", &feed->show}, {"rollout", &rollout}};
    constexpr unsigned kRequired = 0x7F;
    unsigned seen = 0;
    std::uint64_t share = 0;
    if (first_line(signed_part) != kFeedFormatLine || !read_feed_fields(signed_part, fields, 9, &seen) ||
        (seen & kRequired) != kRequired || !number_of(rollout, &share) || share > kFullRollout)
        return false;
    feed->rollout = unsigned(share);
    return is_version_text(feed->version) && is_web_address(Text(feed->url)) && number_of(size, &feed->size) &&
           feed->size > 0 && feed->size <= kMaxBuildBytes && number_of(published, &feed->published) &&
           number_of(expires, &feed->expires);
}

bool is_version_text(std::string_view text) {
    int numbers = 1, digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || ++numbers > 4) return false;
            digits = 0;
        } else if (c < '0' || c > '9' || ++digits > 9) {
            return false;
        }
    }
    return digits > 0;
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
