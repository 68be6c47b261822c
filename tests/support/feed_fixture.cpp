#include "tests/support/feed_fixture.h"

#include "tests/support/sha256.h"

namespace tsj {

const Text kBuildSignature = "the publisher's signature of the build";
const Text kFeedSignature = "the publisher's signature of the feed";

namespace {

Text hex(const Text& bytes) {
    static const char digits[] = "0123456789abcdef";
    Text out;
    for (const unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

}  // namespace

Bytes fake_signed_feed(FakeHost& host, const FeedFixture& f) {
    Text body = f.first_line + "\nversion=" + f.version + "\nurl=" + f.url +
                "\nsize=" + std::to_string(f.size < 0 ? (long long)f.build.size() : f.size) +
                "\nsha256=" + (f.sha256.empty() ? sha256_hex_of(f.build) : f.sha256) +
                "\nsignature=" +
                (f.empty_signature     ? Text()
                 : f.signature.empty() ? hex(kBuildSignature)
                                       : f.signature) +
                "\nshow=" + f.show + "\npublished=" + std::to_string(f.published) +
                "\nexpires=" + std::to_string(f.expires) + "\n";
    if (!f.rollout.empty()) body += "rollout=" + f.rollout + "\n";
    body += f.extra;
    host.good_signatures.insert({f.build, kBuildSignature});
    host.good_signatures.insert({body, kFeedSignature});
    return body + "feed_signature=" + hex(kFeedSignature) + "\n";
}

}  // namespace tsj
