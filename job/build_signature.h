// The publisher's signature over a fetched build, for an updater built with a public key.
#pragma once

#include "host/host.h"

namespace tsj {

// Each way the check can end; the run log tells them apart, the user hears one message.
enum class SignatureCheck {
    kNoKey,      // the updater carries no key: the job's signature, if any, is not looked at
    kGood,       // the signature is the publisher's over exactly these bytes
    kMissing,    // the job names no signature
    kMalformed,  // the job's value is no even run of hex digits
    kBad,        // a signature, but not the publisher's over these bytes
};

// The check of the bytes whose SHA-256 is sha256 (hex digits, as sha256_hex gives it) against
// digits, the job's "sig_2_verify" or a release feed's. Looks at them only when the host carries a
// key.
SignatureCheck check_build_signature(Host& host, const Text& sha256, const Text& digits);

// True when the build may go on to be staged.
inline bool signature_allows(SignatureCheck check) {
    return check == SignatureCheck::kNoKey || check == SignatureCheck::kGood;
}

}  // namespace tsj
