#include "job/run_log.h"

#include "host/ascii_text.h"

#include <vector>

namespace tsj {

namespace {

struct RunLogState {
    bool active = false;
    bool path_known = false;
    bool has_result = false;
    Text path;
    // " [tag]" that ends each line, or empty; a plain array keeps the state's reset small.
    char tag[16] = {};
    std::vector<Text> pending;
};

RunLogState& state() {
    static RunLogState log;
    return log;
}

void write_line(Host& host, const Text& line) {
    RunLogState& log = state();
    if (!log.path_known) {
        log.pending.push_back(line);
        return;
    }
    if (log.path.empty()) return;
    Text tagged = line;
    tagged += log.tag;
    host.append_log(log.path, tagged, kRunLogLimit);
}

// A job's texts are hex-coded and may hold any byte: a line end in an address would start a
// line of the job's making ("result updated") that support and `tolvan_sj_job status` would
// take for the updater's. Control bytes are written as \xNN.
void append_printable(Text& out, std::string_view text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        out += "\\x";
        out += lower_hex(&byte, 1);
    }
}

void write_step(Host& host, const char* step, std::string_view details) {
    if (!state().active) return;
    Text line = host.local_time();
    append_joined(line, {" ", step});
    if (!details.empty()) {
        line += ' ';
        append_printable(line, details);
    }
    write_line(host, line);
}

}  // namespace

Text without_credentials(const Text& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == Text::npos) return url;
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at = url.rfind('@', end == Text::npos ? Text::npos : end);
    if (at == Text::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

Text exit_code_text(unsigned long code) {
    static const char digits[] = "0123456789ABCDEF";
    Text hex;
    for (unsigned long rest = code; hex.empty() || rest != 0; rest >>= 4)
        hex.insert(hex.begin(), digits[rest & 15]);
    return decimal(code) + " (0x" + hex + ")";
}

// The civil date counted from 0000-03-01 (so that a leap day ends its year), all in 32-bit
// arithmetic: a 64-bit division would bring in the runtime's routines on the 32-bit build.
// 86400 is 128 * 675, so the day needs only a shift and a 32-bit division up to 2^39 s, far
// past any feed's time; a later one stays in seconds.
Text utc_time_text(std::uint64_t seconds) {
    if (seconds >> 39) return decimal(seconds);
    const std::uint32_t days = std::uint32_t(seconds >> 7) / 675;
    const std::uint32_t of_day = std::uint32_t(seconds - std::uint64_t(days) * 86400);
    // 719468: the days from 0000-03-01 to 1970-01-01; an era is 400 years of 146097 days.
    const std::uint32_t z = days + 719468, era = z / 146097, day_of_era = z - era * 146097;
    const std::uint32_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint32_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint32_t month_index = (5 * day_of_year + 2) / 153;
    const std::uint32_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::uint32_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::uint32_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    Text text = date_time_text(year, month, day, of_day / 3600, of_day / 60 % 60, of_day % 60);
    text += " UTC";
    return text;
}

void log_begin(Host&) {
    RunLogState& log = state();
    log = RunLogState();
    log.active = true;
}

void log_file(Host& host, const Text& path, const Text& tag) {
    RunLogState& log = state();
    if (!log.active || log.path_known) return;
    log.path_known = true;
    log.path = path;
    if (!tag.empty() && tag.size() + 4 <= sizeof log.tag) {
        log.tag[0] = ' ';
        log.tag[1] = '[';
        tag.copy(log.tag + 2, tag.size());
        log.tag[tag.size() + 2] = ']';
    }
    std::vector<Text> pending;
    pending.swap(log.pending);
    for (const Text& line : pending) write_line(host, line);
}

void log_step(Host& host, const char* step, const Text& details) {
    write_step(host, step, details);
}

void log_step(Host& host, const char* step, const char* details) {
    write_step(host, step, details);
}

void log_step(Host& host, const char* step, TextParts details) {
    if (state().active) write_step(host, step, joined(details));
}

void log_result(Host& host, const char* word) {
    RunLogState& log = state();
    if (!log.active || log.has_result) return;
    log.has_result = true;
    log_step(host, "result", word);
    // A run that ends before its log file is known still leaves its lines where they can go.
    if (!log.path_known) log_file(host, Text());
}

bool log_has_result() { return state().has_result; }

}  // namespace tsj
