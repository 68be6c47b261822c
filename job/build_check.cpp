#include "job/build_check.h"

#include "host/ascii_text.h"
#include "job/build_signature.h"

namespace tsj {

const char* result_word(BuildCheck check, const Bytes& data) {
    switch (check) {
        case BuildCheck::accepted:
            return "accepted";
        case BuildCheck::not_a_build:
            return data.empty() ? "download_failed" : "not_a_build";
        case BuildCheck::hash_mismatch:
            return "hash_mismatch";
        case BuildCheck::no_signature:
            return "no_signature";
        case BuildCheck::bad_signature:
            return "bad_signature";
    }
    return "not_a_build";
}

BuildCheck check_build(Host& host, const Bytes& data, const BuildWanted& wanted, Text* digest) {
    if (data.empty() || !host.is_executable_image(data)) return BuildCheck::not_a_build;
    // One digest serves the pin, the signature and the caller. A malformed pinned digest is
    // never equal to one that was taken, so it rejects every download.
    const Text actual = host.sha256_hex(data);
    const Text& expected = wanted.expected_sha256;
    if (actual.empty() || (!expected.empty() && !equals_ignoring_case(actual, expected)))
        return BuildCheck::hash_mismatch;
    if (digest) *digest = actual;
    const SignatureCheck signature = check_build_signature(host, actual, wanted.signature);
    if (signature == SignatureCheck::kMissing) return BuildCheck::no_signature;
    if (!signature_allows(signature)) return BuildCheck::bad_signature;
    return BuildCheck::accepted;
}

}  // namespace tsj
