// What a release check asks of this platform's real host beside the signature: the UTC
// clock that judges a feed's expiry, the random source of the rollout number, and the feed's
// UTF-8 text in the code page that the notice is shown in; and the local clock of the log
// lines that tell of it.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "tests/support/platform_host.h"

namespace tsj {
namespace {

Text c_library_local_time() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return text;
}

TEST(ReleaseOnTheRealHost, UtcClockIsTheCLibrarysSecondsSince1970) {
    PlatformHost host;
    const std::uint64_t before = std::uint64_t(std::time(nullptr));
    const std::uint64_t now = host.utc_seconds();
    const std::uint64_t after = std::uint64_t(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// The run log's clock: the C library's local time in the log's layout. Taken again when the
// second turns over between the two readings.
TEST(ReleaseOnTheRealHost, LocalClockIsTheCLibrarysLocalTimeAsTheLogWritesIt) {
    PlatformHost host;
    Text before, now, after;
    for (int tries = 0; tries < 5 && (tries == 0 || before != after); ++tries) {
        before = c_library_local_time();
        now = host.local_time();
        after = c_library_local_time();
    }
    ASSERT_EQ(before, after);
    EXPECT_EQ(now, before);
}

TEST(ReleaseOnTheRealHost, RandomSourceGivesNumbersThatDiffer) {
    PlatformHost host;
    std::set<std::uint32_t> drawn;
    for (int i = 0; i < 16; ++i) {
        std::uint32_t value = 0;
        ASSERT_TRUE(host.random_number(&value));
        drawn.insert(value);
    }
    // Sixteen draws of 32 bits that collide even once would be one chance in about 34 million.
    EXPECT_EQ(drawn.size(), 16u);
}

TEST(ReleaseOnTheRealHost, FeedTextComesInTheCodePageOfTheNotice) {
    PlatformHost host;
    const Text utf8 = "Sample App 2.0 \xe6\x96\xb0\xe7\x89\x88";  // "新版"
#ifdef _WIN32
    // The tests run with the ANSI code page of the systems this is made for, GBK.
    EXPECT_EQ(host.from_utf8(utf8), "Sample App 2.0 \xd0\xc2\xb0\xe6");
    EXPECT_EQ(host.from_utf8("\xff"
                             "a"),
              "?a")
        << "a broken sequence";
#else
    EXPECT_EQ(host.from_utf8(utf8), utf8);
#endif
    EXPECT_EQ(host.from_utf8(""), "");
}

}  // namespace
}  // namespace tsj
