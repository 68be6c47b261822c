#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host/decimal.h"

namespace tsj {
namespace {

// The cases sit at the edges of 16 and 32 bits, where a narrower division would wrap.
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

// The divisors at the edges of what divide_small takes, and values whose remainder crosses
// each 16-bit digit.
TEST(Decimal, DividesBySmallNumbersAsA64BitDivisionWould) {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t values[] = {
        0, 1, 65535, 65536, 4294967295u, 4294967296u, 133497216000000000u, kAll - 1, kAll};
    const std::uint32_t divisors[] = {1, 2, 10, 1000, 10000, 65521, 65535};
    for (const std::uint64_t value : values) {
        for (const std::uint32_t divisor : divisors) {
            std::uint64_t quotient = value;
            const std::uint32_t rest = divide_small(&quotient, divisor);
            EXPECT_EQ(quotient, value / divisor) << value << " / " << divisor;
            EXPECT_EQ(rest, value % divisor) << value << " % " << divisor;
        }
    }
}

TEST(Decimal, PutsAMinusSignBeforeANegativeValue) {
    EXPECT_EQ(signed_decimal(0), "0");
    EXPECT_EQ(signed_decimal(200), "200");
    EXPECT_EQ(signed_decimal(-1), "-1");
    EXPECT_EQ(signed_decimal(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// One reader serves every bound, from a rollout's 100 to a Content-Length's 64 bits, so the
// cases sit at the bound, at the 64-bit edge, and on what a C library would take as well.
TEST(Decimal, ReadsOnlyDigitsUpToTheBound) {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::uint64_t most;
        bool read;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"0", 0, true, 0},
        {"120", 120, true, 120},
        {"121", 120, false, 0},
        {"1000", 120, false, 0},
        {"000000000000000000000000120", 120, true, 120},
        {"18446744073709551609", kAll, true, kAll - 6},
        {"18446744073709551610", kAll, false, 0},
        {"18446744073709551616", kAll, false, 0},
        {"99999999999999999999999", kAll, false, 0},
        {"", kAll, false, 0},
        {"+1", kAll, false, 0},
        {"-1", kAll, false, 0},
        {" 1", kAll, false, 0},
        {"1 ", kAll, false, 0},
        {"0x10", kAll, false, 0},
        {"1\xB2", kAll, false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t value = 7;
        EXPECT_EQ(read_decimal(c.text, c.most, &value), c.read) << c.text;
        EXPECT_EQ(value, c.read ? c.value : 7)
            << c.text << ": a refused text leaves the value alone";
    }
}

}  // namespace
}  // namespace tsj
