// The signature check through this platform's real host, and through the job file on disk as
// the download stage reads it: keys and signatures made by openssl, as a publisher makes them.
#include <gtest/gtest.h>

#include "host/ascii_text.h"
#include "job/build_signature.h"
#include "job/hex_coding.h"
#include "job/job_file.h"
#include "signature_fixtures.h"

#include "tests/support/platform_host.h"

namespace tsj {
namespace {

template <std::size_t N>
Bytes bytes(const unsigned char (&array)[N]) {
    return Bytes(reinterpret_cast<const char*>(array), N);
}

const Bytes kBody = bytes(fixtures::body);
const Bytes kKey2048 = bytes(fixtures::signing_2048_key);
const Bytes kKey4096 = bytes(fixtures::signing_4096_key);
const Bytes kSig2048 = bytes(fixtures::signing_2048_signature);
const Bytes kSig4096 = bytes(fixtures::signing_4096_signature);
const Bytes kSigOther = bytes(fixtures::other_2048_signature);

// The 32 bytes of data's SHA-256, as the job logic hands them to the check.
Bytes digest_of(const Bytes& data) {
    const Text hex = PlatformHost().sha256_hex(data);
    Bytes digest;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return digest;
}

Bytes flipped(Bytes data, std::size_t at) {
    data[at] = static_cast<char>(data[at] ^ 0x01);
    return data;
}

// The job's digits for a signature: the job coding's own, in lower case as openssl prints
// them; upper case is the other case that a publisher's tool may write.
Text digits_of(const Bytes& data, bool upper = false) {
    PlatformHost host;
    Text digits = hex_encode_text(host, data);
    return upper ? digits : ascii_lower(digits);
}

TEST(SignatureOnTheRealHost, OnlyThePublishersSignatureOverTheExactBytesVerifies) {
    struct Case {
        const char* what;
        Bytes key, data, signature;
        bool valid;
    };
    const Case cases[] = {
        {"2048-bit key", kKey2048, kBody, kSig2048, true},
        {"4096-bit key", kKey4096, kBody, kSig4096, true},
        {"a byte of the build flipped, first", kKey2048, flipped(kBody, 0), kSig2048, false},
        {"a byte of the build flipped, last", kKey4096, flipped(kBody, kBody.size() - 1), kSig4096,
         false},
        {"a byte more of the build", kKey2048, kBody + '\0', kSig2048, false},
        // CryptoAPI reads the signature reversed: both ends must count.
        {"a byte of the signature flipped, first", kKey2048, kBody, flipped(kSig2048, 0), false},
        {"a byte of the signature flipped, last", kKey4096, kBody,
         flipped(kSig4096, kSig4096.size() - 1), false},
        {"signed by another key", kKey2048, kBody, kSigOther, false},
        {"the other size's signature", kKey2048, kBody, kSig4096, false},
        {"empty signature", kKey2048, kBody, Bytes(), false},
        {"short signature", kKey2048, kBody, kSig2048.substr(1), false},
        // The same number with a leading zero: not of the modulus' length, so malformed.
        {"signature with a zero byte before it", kKey2048, kBody, '\0' + kSig2048, false},
        {"no key", Bytes(), kBody, kSig2048, false},
        {"key that is not DER", Bytes(294, 'k'), kBody, kSig2048, false},
        {"key cut short", kKey2048.substr(0, kKey2048.size() - 1), kBody, kSig2048, false},
    };
    for (const Case& c : cases) {
        PlatformHost host(c.key);
        EXPECT_EQ(host.has_build_key(), !c.key.empty()) << c.what;
        EXPECT_EQ(host.verify_build_signature(digest_of(c.data), c.signature), c.valid) << c.what;
    }
    EXPECT_FALSE(PlatformHost().has_build_key()) << "a host made without a key has none";
}

TEST(SignatureOnTheRealHost, JobFilesValueIsReadAndCheckedAsTheDownloadStageDoes) {
    PlatformHost with_key(kKey4096);
    const Text job = with_key.run_directory() + "\\signature_job.ini";
    const Text absent = "<absent>";
    struct Case {
        const char* what;
        Text digits;
        SignatureCheck expected;
    };
    const Case cases[] = {
        {"good", digits_of(kSig4096), SignatureCheck::kGood},
        {"good, upper-case digits", digits_of(kSig4096, true), SignatureCheck::kGood},
        {"another key's", digits_of(kSigOther), SignatureCheck::kBad},
        {"non-hex", "z" + digits_of(kSig4096).substr(1), SignatureCheck::kMalformed},
        {"odd count of digits", digits_of(kSig4096).substr(1), SignatureCheck::kMalformed},
        {"empty", "", SignatureCheck::kMissing},
        {"absent", absent, SignatureCheck::kMissing},
    };
    for (const Case& c : cases) {
        Text text = "[" + hex_encode_text(with_key, kJobSection) + "]\r\n";
        if (c.digits != absent)
            text += hex_encode_text(with_key, kKeySignature) + "=" +
                    hex_encode_text(with_key, c.digits) + "\r\n";
        ASSERT_TRUE(with_key.write_file(job, text));
        const Text read = read_job_setting(with_key, read_job(with_key, job), kKeySignature);
        EXPECT_EQ(check_build_signature(with_key, with_key.sha256_hex(kBody), read), c.expected)
            << c.what;
    }
    // An updater built without a key never looks at the value, whatever it holds.
    PlatformHost without_key;
    EXPECT_EQ(check_build_signature(without_key, without_key.sha256_hex(kBody), "zz"),
              SignatureCheck::kNoKey);
    EXPECT_TRUE(with_key.delete_file(job));
}

}  // namespace
}  // namespace tsj
