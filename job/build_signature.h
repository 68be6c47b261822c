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

// The check of data against the job file's "sig_2_verify". Looks at the job only when the
// host carries a key.
SignatureCheck check_build_signature(Host& host, const Bytes& data, const Text& job_file_path);

// The same check against a signature given as hex digits of either case (a release feed's).
SignatureCheck check_signature_digits(Host& host, const Bytes& data, const Text& digits);

// True when the build may go on to be staged.
inline bool signature_allows(SignatureCheck check) {
    return check == SignatureCheck::kNoKey || check == SignatureCheck::kGood;
}

}  // namespace tsj
