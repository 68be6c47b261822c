#include "job/build_check.h"

namespace tsj {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool is_sha256_text(const Text& text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const char l = ascii_lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
    }
    return true;
}

bool same_hex(const Text& a, const Text& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

BuildCheck check_build(Host& host, const Bytes& data, const Text& expected_sha256) {
    if (data.empty() || !host.is_executable_image(data)) return BuildCheck::not_a_build;
    if (expected_sha256.empty()) return BuildCheck::accepted;
    // A malformed digest can match nothing, so it rejects every download.
    if (!is_sha256_text(expected_sha256)) return BuildCheck::hash_mismatch;
    const Text actual = host.sha256_hex(data);
    return !actual.empty() && same_hex(actual, expected_sha256) ? BuildCheck::accepted : BuildCheck::hash_mismatch;
}

}  // namespace tsj
