// The progress window's figures, which the Windows image works out without a 64-bit division.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/http_transfer.h"

namespace tsj {
namespace {

TEST(FetchProgress, PercentIsTheWholePartOfTheShareReceived) {
    struct Case {
        std::uint64_t received;
        std::int64_t total;
        int percent;
    };
    const std::int64_t big = 5'000'000'000;  // past 32 bits, as a large build's length is
    const Case cases[] = {
        {0, -1, -1},  // no length announced
        {0, 0, 100},  // an empty body is done at once
        {0, 1000, 0},
        {9, 1000, 0},
        {10, 1000, 1},
        {999, 1000, 99},
        {1000, 1000, 100},
        {1200, 1000, 100},  // a server that sends more than it said
        {1, 3, 33},
        {2, 3, 66},
        {big / 2, big, 50},
        {big / 100 - 1, big, 0},
        {big / 100, big, 1},
        {big - 1, big, 99},
        {std::uint64_t(big) * 3 / 4 + 1, big, 75},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_percent(c.received, c.total), c.percent)
            << c.received << " of " << c.total;
}

TEST(FetchProgress, LineCountsKilobytesAndThePercentWhereTheLengthIsKnown) {
    EXPECT_EQ(progress_text(2048, -1), "2 KB");
    EXPECT_EQ(progress_text(150 * 1024, 300 * 1024), "150 KB of 300 KB (50%)");
    EXPECT_EQ(progress_text(5'000'000'000, 5'000'000'000), "4882812 KB of 4882812 KB (100%)");
}

}  // namespace
}  // namespace tsj
