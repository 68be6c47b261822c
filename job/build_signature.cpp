#include "job/build_signature.h"

#include "job/hex_coding.h"

namespace tsj {

SignatureCheck check_build_signature(Host& host, const Text& sha256, const Text& digits) {
    if (!host.has_build_key()) return SignatureCheck::kNoKey;
    if (digits.empty()) return SignatureCheck::kMissing;
    Bytes signature, digest;
    // The job file's own decoding ends texts at a zero byte, which a signature may hold
    // anywhere, so it is carried as digits and decoded apart.
    if (!decode_hex_digits(digits, &signature)) return SignatureCheck::kMalformed;
    // A digest that could not be taken decodes to nothing, which no signature is of.
    decode_hex_digits(sha256, &digest);
    return host.verify_build_signature(digest, signature) ? SignatureCheck::kGood
                                                          : SignatureCheck::kBad;
}

}  // namespace tsj
