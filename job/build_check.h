// Whether fetched or staged bytes are the new build that the job asks for.
#pragma once

#include <cstdint>

#include "host/host.h"

#ifndef TSJ_MAX_BUILD_MB
#error "the build sets TSJ_MAX_BUILD_MB (CMake cache variable)"
#endif

namespace tsj {

// The largest new build fetched: nothing larger is an executable the updater would install,
// and an endless body would otherwise take all memory.
inline constexpr std::uint64_t kMaxBuildBytes = std::uint64_t(TSJ_MAX_BUILD_MB) << 20;

enum class BuildCheck {
    accepted,
    not_a_build,    // empty, or no whole executable image of this platform
    hash_mismatch,  // another SHA-256 than the job pins (or a malformed pinned digest)
    no_signature,   // an updater with a key, and a job that names no signature
    bad_signature,  // an updater with a key, and a malformed signature in the job or one that
                    // is not the publisher's over these bytes
};

// What the job asks of the build: its pinned digest and its publisher's signature, as the
// job was read at the start of the run.
struct BuildWanted {
    Text expected_sha256;  // empty when the job pins none
    Text signature;        // the job's "sig_2_verify" digits; empty when it names none
};

// Bytes that passed check_build, with the digest it took of them: a copy written from them is
// checked by that digest alone.
struct CheckedBuild {
    Bytes bytes;
    Text digest;
};

// The checks, in order: not empty, an executable image of this platform, when the job pins
// one of that SHA-256 (64 hex digits, either case), and, for an updater that carries a key,
// signed by the publisher. Made wherever the bytes are used, not only where they arrived.
// The bytes' SHA-256 is taken once for all of it and, with digest, handed back, so that a copy
// of them can be checked by its digest alone; bytes whose digest cannot be taken are refused
// (hash_mismatch).
BuildCheck check_build(Host& host, const Bytes& data, const BuildWanted& wanted,
                       Text* digest = nullptr);

// True when the held file's bytes are those whose SHA-256 digest is.
inline bool held_file_is(Host& host, const Text& digest) {
    return !digest.empty() && host.held_file_sha256() == digest;
}

// The run log's word for a check that failed: "not_a_build", "hash_mismatch", "no_signature",
// "bad_signature";
// "download_failed" for empty bytes, where nothing arrived.
const char* result_word(BuildCheck check, const Bytes& data);

// Whether the checks bind the build to exact bytes, so that a staged copy that passes them is
// the very build asked for (an image check alone would pass an older build too).
inline bool pins_exact_bytes(Host& host, const BuildWanted& wanted) {
    return !wanted.expected_sha256.empty() || host.has_build_key();
}

}  // namespace tsj
