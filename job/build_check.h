// Whether fetched or staged bytes are the new build that the job asks for.
#pragma once

#include "host/host.h"

namespace tsj {

enum class BuildCheck {
    accepted,
    not_a_build,    // empty, or no whole executable image of this platform
    hash_mismatch,  // another SHA-256 than the job pins (or a malformed pinned digest)
    no_signature,   // an updater with a key, and a job that names no signature
    bad_signature,  // an updater with a key, and a malformed signature in the job or one that
                    // is not the publisher's over these bytes
};

// What the job asks of the build: its pinned digest, and the job file that holds its
// signature.
struct BuildWanted {
    Text expected_sha256;  // empty when the job pins none
    Text job_file_path;
    // A release feed's signature of the build as hex digits; when empty, the job file's.
    Text signature_digits;
};

// The checks, in order: not empty, an executable image of this platform, when the job pins
// one of that SHA-256 (64 hex digits, either case), and, for an updater that carries a key,
// signed by the publisher. Made wherever the bytes are used, not only where they arrived.
BuildCheck check_build(Host& host, const Bytes& data, const BuildWanted& wanted);

// The run log's word for a check that failed: "not_a_build", "hash_mismatch", "no_signature",
// "bad_signature";
// "download_failed" for empty bytes, where nothing arrived.
const char* result_word(BuildCheck check, const Bytes& data);

inline bool is_acceptable_build(Host& host, const Bytes& data, const BuildWanted& wanted) {
    return check_build(host, data, wanted) == BuildCheck::accepted;
}

// Whether the checks bind the build to exact bytes, so that a staged copy that passes them is
// the very build asked for (an image check alone would pass an older build too).
inline bool pins_exact_bytes(Host& host, const BuildWanted& wanted) {
    return !wanted.expected_sha256.empty() || host.has_build_key();
}

}  // namespace tsj
