#include "job/job_file.h"

#include "job/hex_coding.h"

namespace tsj {

Text read_job_setting(Host& host, const Text& file, const Text& section, const Text& key,
                      const Text& default_value) {
    const Text coded_section = hex_encode_text(host, section);
    const Text coded_key = hex_encode_text(host, key);
    const Text stored = host.read_ini_value(file, coded_section, coded_key, default_value);
    if (stored.empty() || stored == default_value) return stored;
    return hex_decode_text(host, stored);
}

Text read_job_setting(Host& host, const Text& file, const char* section, const char* key) {
    return read_job_setting(host, file, Text(section), Text(key), Text());
}

int healthy_seconds_of(const Text& value) {
    int seconds = 0;
    // Past the bound no digit can bring the value back, so none can overflow it.
    for (const char c : value) {
        if (c < '0' || c > '9' || seconds > kMostHealthySeconds) return -1;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds <= kMostHealthySeconds && (seconds > 0 || value.empty()) ? seconds : -1;
}

}  // namespace tsj
