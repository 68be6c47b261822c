// Whether fetched or staged bytes are the new build that the job asks for.
#pragma once

#include "host/host.h"

namespace tsj {

enum class BuildCheck {
    accepted,
    not_a_build,    // empty, or no whole executable image of this platform
    hash_mismatch,  // another SHA-256 than the job pins (or a malformed pinned digest)
};

// The checks, in order: not empty, an executable image of this platform, and, when
// expected_sha256 is not empty, of that SHA-256 (64 hex digits, either case).
BuildCheck check_build(Host& host, const Bytes& data, const Text& expected_sha256);

inline bool is_acceptable_build(Host& host, const Bytes& data, const Text& expected_sha256) {
    return check_build(host, data, expected_sha256) == BuildCheck::accepted;
}

// Whether a job's checks bind the build to exact bytes, so that a staged copy that passes
// them is the very build asked for (an image check alone would pass an older build too).
inline bool pins_exact_bytes(const Text& expected_sha256) { return !expected_sha256.empty(); }

}  // namespace tsj
