#include "job/build_signature.h"

namespace tsj {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes that hex digits stand for; false for an odd count or any other character. The
// job file's own decoding ends texts at a zero byte, which a signature may hold anywhere, so
// it is carried as digits and decoded here.
bool decode_signature(const Text& digits, Bytes* bytes) {
    if (digits.size() % 2 != 0) return false;
    bytes->clear();
    bytes->reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit(digits[i]), low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

}  // namespace

SignatureCheck check_build_signature(Host& host, const Text& sha256, const Text& digits) {
    if (!host.has_build_key()) return SignatureCheck::kNoKey;
    if (digits.empty()) return SignatureCheck::kMissing;
    Bytes signature, digest;
    if (!decode_signature(digits, &signature)) return SignatureCheck::kMalformed;
    // A digest that could not be taken decodes to nothing, which no signature is of.
    decode_signature(sha256, &digest);
    return host.verify_build_signature(digest, signature) ? SignatureCheck::kGood : SignatureCheck::kBad;
}

}  // namespace tsj
