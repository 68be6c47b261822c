// A release feed as the publishing tool lays it out, signed the way the recording fake's key
// takes it: the one layout that the tests of feed jobs over the fake make their feeds with.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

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
    // A build of several files: each path (with '/') and its bytes, in place of the one build's
    // url, size, sha256 and signature lines, under base_url.
    std::vector<std::pair<Text, Bytes>> set_files;
    Text base_url;
};

// The signatures that fake_signed_feed lays into a feed, and makes the fake's key take.
extern const Text kBuildSignature;
extern const Text kFeedSignature;

// The feed's bytes; the build's signature and the feed's are ones that host's key now takes.
Bytes fake_signed_feed(FakeHost& host, const FeedFixture& feed);

// A machine at time now whose updater holds the publisher's key, with a job for the feed at
// feed_url (running version running, target C:\app\app.exe, "old build", running), the job's
// more_keys after the others, and the staging folder of the user "u"; the feed is not served.
FakeHost feed_job_machine(std::uint64_t now, const Text& feed_url, const Text& running,
                          const std::vector<std::pair<Text, Text>>& more_keys);

}  // namespace tsj
