#include "job/job_file.h"

#include "host/ascii_text.h"
#include "job/hex_coding.h"

namespace tsj {

Job read_job(Host& host, const Text& path) {
    Job job;
    job.read = host.read_ini_section(path, hex_encode_text(host, kJobSection), &job.entries);
    return job;
}

namespace {

// The stored value of the first line of key, as the profile reader gives one value.
Text stored_value(const Bytes& entries, const Text& coded_key, const Text& default_value) {
    for (std::size_t at = 0; at < entries.size();) {
        std::size_t end = entries.find('\0', at);
        if (end == Text::npos) end = entries.size();
        const Text entry = entries.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = entry.find('=');
        if (!equals_ignoring_case(entry.substr(0, eq), coded_key)) continue;
        if (eq == Text::npos) break;
        Text value = entry.substr(eq + 1);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return default_value;
}

}  // namespace

Text read_job_setting(Host& host, const Job& job, const Text& key, const Text& default_value) {
    const Text stored = stored_value(job.entries, hex_encode_text(host, key), default_value);
    if (stored.empty() || stored == default_value) return stored;
    return hex_decode_text(host, stored);
}

bool job_unchanged(Host& host, const Text& path, const Job& job) {
    const Job now = read_job(host, path);
    return now.read == job.read && now.entries == job.entries;
}

}  // namespace tsj
