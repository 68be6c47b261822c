#include "job/build_check.h"

#include "host/ascii_text.h"
#include "job/build_signature.h"

namespace tsj {

namespace {

bool is_sha256_text(const Text& text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const char l = ascii_lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
    }
    return true;
}

}  // namespace

const char* result_word(BuildCheck check, const Bytes& data) {
    switch (check) {
        case BuildCheck::accepted: return "accepted";
        case BuildCheck::not_a_build: return data.empty() ? "download_failed" : "not_a_build";
        case BuildCheck::hash_mismatch: return "hash_mismatch";
        case BuildCheck::no_signature: return "no_signature";
        case BuildCheck::bad_signature: return "bad_signature";
    }
    return "not_a_build";
}

BuildCheck check_build(Host& host, const Bytes& data, const BuildWanted& wanted) {
    if (data.empty() || !host.is_executable_image(data)) return BuildCheck::not_a_build;
    const Text& expected = wanted.expected_sha256;
    if (!expected.empty()) {
        // A malformed digest can match nothing, so it rejects every download.
        if (!is_sha256_text(expected)) return BuildCheck::hash_mismatch;
        const Text actual = host.sha256_hex(data);
        if (actual.empty() || !equals_ignoring_case(actual, expected)) return BuildCheck::hash_mismatch;
    }
    const SignatureCheck signature = wanted.signature_digits.empty()
                                         ? check_build_signature(host, data, wanted.job_file_path)
                                         : check_signature_digits(host, data, wanted.signature_digits);
    if (signature == SignatureCheck::kMissing) return BuildCheck::no_signature;
    if (!signature_allows(signature)) return BuildCheck::bad_signature;
    return BuildCheck::accepted;
}

}  // namespace tsj
