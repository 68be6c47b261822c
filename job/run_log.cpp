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
Text printable(const Text& text) {
    Text out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        out += "\\x" + lower_hex(&byte, 1);
    }
    return out;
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
    if (!state().active) return;
    write_line(host, host.local_time() + " " + step +
                         (details.empty() ? Text() : " " + printable(details)));
}

void log_step(Host& host, const char* step, const char* details) {
    log_step(host, step, Text(details));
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
