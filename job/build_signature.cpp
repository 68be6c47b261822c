#include "job/build_signature.h"

#include "job/hex_coding.h"
#include "job/job_file.h"

namespace tsj {

namespace {

SignatureCheck verify_digits(Host& host, const Bytes& data, const Text& digits) {
    if (digits.empty()) return SignatureCheck::kMissing;
    Bytes signature;
    if (!decode_hex_digits(digits, &signature)) return SignatureCheck::kMalformed;
    return host.verify_build_signature(data, signature) ? SignatureCheck::kGood : SignatureCheck::kBad;
}

}  // namespace

SignatureCheck check_build_signature(Host& host, const Bytes& data, const Text& job_file_path) {
    if (!host.has_build_key()) return SignatureCheck::kNoKey;
    // The job file's own decoding ends texts at a zero byte, which a signature may hold
    // anywhere, so it is carried as digits and decoded apart.
    return verify_digits(host, data, read_job_setting(host, job_file_path, kJobSection, kKeySignature));
}

SignatureCheck check_signature_digits(Host& host, const Bytes& data, const Text& digits) {
    if (!host.has_build_key()) return SignatureCheck::kNoKey;
    return verify_digits(host, data, digits);
}

}  // namespace tsj
