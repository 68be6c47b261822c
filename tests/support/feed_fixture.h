// A release feed as the publishing tool lays it out, signed the way the recording fake's key
// takes it: the one layout that the tests of feed jobs over the fake make their feeds with.
#pragma once

#include <cstdint>

#include "job/release_feed.h"
#include "tests/support/fake_host.h"

namespace tsj {

struct FeedFixture {
    Text version = "2.0.4";
    Text url;  // the build's address
    Bytes build;
    long long size = -1;  // the build's own when negative
    Text show;
    std::uint64_t published = 0, expires = 0;
    Text rollout;  // no line when empty
    Text extra;    // lines after the others, before the signature
    Text first_line = kFeedFormatLine;
    Text sha256, signature;  // the build's own digest and good signature when empty
    bool empty_signature = false;
};

// The signatures that fake_signed_feed lays into a feed, and makes the fake's key take.
extern const Text kBuildSignature;
extern const Text kFeedSignature;

// The feed's bytes; the build's signature and the feed's are ones that host's key now takes.
Bytes fake_signed_feed(FakeHost& host, const FeedFixture& feed);

}  // namespace tsj
