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

}  // namespace tsj
