#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host/decimal.h"

namespace tsj {
namespace {

// The digits are worked out in 16-bit pieces, so the cases sit at the pieces' edges.
TEST(Decimal, WritesEveryValueAsItsDigits) {
    struct Case {
        std::uint64_t value;
        Text digits;
    };
    const Case cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "10"},
        {65535, "65535"},
        {65536, "65536"},
        {4294967295u, "4294967295"},
        {4294967296u, "4294967296"},
        {281474976710656u, "281474976710656"},
        {10000000000000000000u, "10000000000000000000"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(decimal(c.value), c.digits);
}

TEST(Decimal, PutsAMinusSignBeforeANegativeValue) {
    EXPECT_EQ(signed_decimal(0), "0");
    EXPECT_EQ(signed_decimal(200), "200");
    EXPECT_EQ(signed_decimal(-1), "-1");
    EXPECT_EQ(signed_decimal(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace tsj
