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

// The line at the start of text, without its LF and the CRs before it.
std::string_view first_line(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\n') ++end;
    while (end > 0 && text[end - 1] == '\r') --end;
    return text.substr(0, end);
}

bool is_hex_run(std::string_view text) {
    Bytes bytes;
    return !text.empty() && decode_hex_digits(text, &bytes);
}

// Fills *field from value unless it was filled before.
bool take_once(std::string_view value, std::string_view* field, bool* seen) {
    if (*seen) return false;
    *seen = true;
    *field = value;
    return true;
}

// The notes' line: UTF-8 with "\n" for a line end and "\\" for a backslash, so that a feed
// stays one line a field and readable as it stands. Another escape, a control byte, or more
// than kMaxNotesBytes once read is no notes.
bool read_notes(std::string_view line, Bytes* notes) {
    notes->clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            if (++i == line.size() || (line[i] != 'n' && line[i] != '\\')) return false;
            c = line[i] == 'n' ? '\n' : '\\';
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return false;
        }
        if (notes->size() == kMaxNotesBytes) return false;
        *notes += c;
    }
    return true;
}

}  // namespace

std::string_view take_line(std::string_view* text) {
    const std::string_view line = first_line(*text);
    const std::size_t end = text->find('\n');
    text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
    return line;
}

bool feed_field(std::string_view text, std::string_view key, std::string_view* value) {
    bool seen = false;
    while (!text.empty()) {
        const std::string_view line = take_line(&text);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && line.substr(0, eq) == key &&
            !take_once(line.substr(eq + 1), value, &seen))
            return false;
    }
    return seen;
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
    std::string_view rest = signed_part;
    if (take_line(&rest) != kFeedFormatLine) return false;
    std::string_view size, published, expires, rollout = "100", notes;
    struct Field {
        const char* key;
        std::string_view* value;
        bool required;
        bool seen;
    } fields[] = {{"version", &feed->version, true, false},
                  {"url", &feed->url, true, false},
                  {"size", &size, true, false},
                  {"sha256", &feed->sha256, true, false},
                  {"signature", &feed->signature, true, false},
                  {"show", &feed->show, false, false},
                  {"published", &published, true, false},
                  {"expires", &expires, true, false},
                  {"rollout", &rollout, false, false},
                  {"notes", &notes, false, false}};
    feed->show = std::string_view();
    // Unknown keys are passed over: a later format that only adds keys keeps the first line.
    while (!rest.empty()) {
        const std::string_view line = take_line(&rest);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        for (Field& field : fields)
            if (line.substr(0, eq) == field.key &&
                !take_once(line.substr(eq + 1), field.value, &field.seen))
                return false;
    }
    for (const Field& field : fields)
        if (field.required && !field.seen) return false;
    std::uint64_t share = 0;
    if (!read_decimal(rollout, kFullRollout, &share)) return false;
    feed->rollout = unsigned(share);
    return read_notes(notes, &feed->notes) && is_version_text(feed->version) &&
           is_web_address(feed->url) && read_decimal(size, kMaxBuildBytes, &feed->size) &&
           feed->size > 0 && feed->sha256.size() == 64 && is_hex_run(feed->sha256) &&
           is_hex_run(feed->signature) && read_decimal(published, UINT64_MAX, &feed->published) &&
           read_decimal(expires, UINT64_MAX, &feed->expires);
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
