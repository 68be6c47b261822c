#include "job/job_file.h"

#include "host/ascii_text.h"
#include "host/decimal.h"
#include "job/hex_coding.h"

#include <cstring>

namespace tsj {

Job read_job(Host& host, const Text& path) {
    Job job;
    job.read = host.read_ini_section(path, kCodedJobSection, kJobFileLimit, &job.entries);
    return job;
}

bool stored_job_value(const Job& job, const Text& coded_key, Text* value) {
    // Each entry ends with a NUL, and so does the buffer: no comparison reads past it.
    const char* entry = job.entries.c_str();
    for (const char* const end = entry + job.entries.size(); entry < end;
         entry += std::strlen(entry) + 1) {
        std::size_t i = 0;
        while (i < coded_key.size() && ascii_lower(entry[i]) == ascii_lower(coded_key[i])) ++i;
        if (i < coded_key.size() || (entry[i] != '=' && entry[i] != '\0')) continue;
        // The first line of the key decides, even one without '=', which holds no value.
        if (entry[i] == '\0') return false;
        value->assign(entry + i + 1);
        // As Windows' profile reader gives a key's value; it would also cut one past 10,239
        // bytes, which the section's entry keeps whole.
        const std::size_t n = value->size();
        if (n >= 2 && ((*value)[0] == '"' || (*value)[0] == '\'') && (*value)[n - 1] == (*value)[0])
            *value = value->substr(1, n - 2);
        return true;
    }
    return false;
}

// The key and the default as views: the run's callers name them by constants, which would
// otherwise each become a text of their own at every call.
Text read_job_setting(Host& host, const Job& job, std::string_view key,
                      std::string_view default_value) {
    Text stored;
    if (!stored_job_value(job, hex_encode_text(host, Text(key)), &stored))
        return Text(default_value);
    return stored.empty() || stored == default_value ? stored : hex_decode_text(host, stored);
}

bool job_unchanged(Host& host, const Text& path, const Job& job) {
    return read_job(host, path).entries == job.entries;
}

int healthy_seconds_of(const Text& value) {
    if (value.empty()) return 0;
    std::uint64_t seconds = 0;
    return read_decimal(value, kMostHealthySeconds, &seconds) && seconds > 0 ? int(seconds) : -1;
}

}  // namespace tsj
