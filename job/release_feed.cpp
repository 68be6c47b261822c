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

bool is_lower_hex(std::string_view text) {
    for (const char c : text)
        if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
    return true;
}

// One "SIZE SHA256 PATH" line of a build of several files, added to *files when it holds
// with the ones before it; *total counts their bytes.
bool read_file_line(std::string_view line, std::vector<BuildFile>* files, std::uint64_t* total) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 66 || line[blank + 65] != ' ' ||
        files->size() == kMaxBuildFiles)
        return false;
    std::uint64_t size = 0;
    const std::string_view sha256(line.data() + blank + 1, 64),
        path(line.data() + blank + 66, line.size() - blank - 66);
    if (!read_decimal(std::string_view(line.data(), blank), kMaxBuildBytes - *total, &size) ||
        !is_lower_hex(sha256) || !is_build_path(path) || (size == 0 && sha256 != kEmptySha256))
        return false;
    for (const BuildFile& other : *files)
        if (build_paths_clash(other.path, path)) return false;
    *total += size;
    files->emplace_back();
    BuildFile& file = files->back();
    file.size = size;
    file.sha256.assign(sha256.data(), sha256.size());
    file.path.assign(path.data(), path.size());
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
    // need: 'r' required, 'o' optional, '1' the one file's: required of a build of one file,
    // and absent from a set's feed, so that an updater that knows no sets finds that feed
    // incomplete and refuses it rather than installing one file of a set.
    struct Field {
        const char* key;
        std::string_view* value;
        char need;
        bool seen;
    } fields[] = {{"version", &feed->version, 'r', false},
                  {"url", &feed->url, '1', false},
                  {"size", &size, '1', false},
                  {"sha256", &feed->sha256, '1', false},
                  {"signature", &feed->signature, '1', false},
                  {"show", &feed->show, 'o', false},
                  {"published", &published, 'r', false},
                  {"expires", &expires, 'r', false},
                  {"rollout", &rollout, 'o', false},
                  {"notes", &notes, 'o', false}};
    feed->show = std::string_view();
    feed->files.clear();
    std::uint64_t total = 0;
    // Counted apart from the fields above: a feed of one file reads as it did before sets.
    unsigned base_urls = 0;
    // Unknown keys are passed over: a later format that only adds keys keeps the first line.
    while (!rest.empty()) {
        const std::string_view line = take_line(&rest);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key(line.data(), eq),
            value(line.data() + eq + 1, line.size() - eq - 1);
        if (key == "file" && !read_file_line(value, &feed->files, &total)) return false;
        if (key == "base_url") {
            feed->base_url = value;
            ++base_urls;
        }
        for (Field& field : fields)
            if (key == field.key && !take_once(value, field.value, &field.seen)) return false;
    }
    const bool set = !feed->files.empty();
    for (const Field& field : fields)
        if ((field.need == 'r' && !field.seen) || (field.need == '1' && field.seen == set))
            return false;
    std::uint64_t share = 0;
    if (!read_decimal(rollout, kFullRollout, &share)) return false;
    feed->rollout = unsigned(share);
    if (!read_notes(notes, &feed->notes) || !is_version_text(feed->version) ||
        !read_decimal(published, UINT64_MAX, &feed->published) ||
        !read_decimal(expires, UINT64_MAX, &feed->expires))
        return false;
    if (set)
        return base_urls == 1 && is_web_address(feed->base_url) && feed->base_url.back() == '/';
    return is_web_address(feed->url) && read_decimal(size, kMaxBuildBytes, &feed->size) &&
           feed->size > 0 && feed->sha256.size() == 64 && is_hex_run(feed->sha256) &&
           is_hex_run(feed->signature);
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
