/*
 * Checks the conversion between text and hex digits, and the reading of a digit run as a 32-bit
 * number. The encode and decode tests run tables through a FakeHost, whose recorded calls show
 * that process_events runs once for each byte or whole pair. The number tests need no host and pin
 * the results for non-digits, very long runs and sums too large for a double to hold exactly.
 */
#include <gtest/gtest.h>

#include "job/hex_coding.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

struct CodingCase {
    Text plain;
    Text hex;
};

TEST(HexCoding, EncodesEachByteAsTwoUpperCaseDigits) {
    const CodingCase cases[] = {
        {"general", "67656E6572616C"},    {"abc", "616263"},    {"", ""}, {"\n", "0A"},
        {"\xB2\xE2\xCA\xD4", "B2E2CAD4"}, {"demo", "64656D6F"},
    };
    for (const CodingCase& c : cases) {
        // A fresh host for each case, so that the count below starts at zero.
        FakeHost host;
        EXPECT_EQ(hex_encode_text(host, c.plain), c.hex) << c.plain;
        EXPECT_EQ(host.count_calls("process_events"), int(c.plain.size())) << c.plain;
    }
}

TEST(HexCoding, DecodesPairsUpToTheFirstZeroByte) {
    // "41424" has a last digit without a partner, which is dropped.
    const CodingCase cases[] = {
        {"demo", "64656D6F"},
        {"demo", "64656d6f"},
        {"AB", "41424"},
        {"A", "410042"},
        {"", "00"},
        {"", ""},
        {"\xB2\xE2\xCA\xD4", "B2E2CAD4"},
        {"\xFF", "ff"},
    };
    for (const CodingCase& c : cases) {
        FakeHost host;
        EXPECT_EQ(hex_decode_text(host, c.hex), c.plain) << c.hex;
        // The division rounds down, so "41424" expects 2 calls. "410042" expects 3 although only
        // "A" comes back: pairs from the zero byte on still count.
        EXPECT_EQ(host.count_calls("process_events"), int(c.hex.size() / 2)) << c.hex;
    }
}

TEST(HexCoding, NonDigitTakesTheValueOfTheDigitToItsRight) {
    FakeHost host;
    EXPECT_EQ(hex_digits_value("G1"), 0x11);
    // With nothing to its right, the G counts as 0.
    EXPECT_EQ(hex_digits_value("1G"), 0x10);
    EXPECT_EQ(hex_digits_value("GG"), 0);
    // The literal is split because a hex escape takes every hex digit after it: "\x11A" would be
    // one escape.
    EXPECT_EQ(hex_decode_text(host, "G141"),
              "\x11"
              "A");
    // GG gives a zero byte, which ends the text before 41 can add its "A".
    EXPECT_EQ(hex_decode_text(host, "GG41"), "");
}

TEST(HexCoding, DigitsValueOfEitherCase) {
    const struct {
        Text digits;
        std::int32_t value;
    } cases[] = {
        {"ff", 255}, {"FF", 255}, {"7fffffff", 2147483647}, {"", 0}, {"0010", 16},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_digits_value(c.digits), c.value) << c.digits;
}

// From 257 hex digits on, 16 to the power of the position is infinite in double precision;
// its conversion to an integer was undefined.
TEST(HexCoding, DigitsValueOfAVeryLongRunIsDefined) {
    // The leftmost of 257 digits stands at position 256, and 16^256 = 2^1024 is past the range of
    // a double. Zero times infinity is not a number, so even a zero there needs its own case.
    EXPECT_EQ(hex_digits_value(Text(257, '0')), 0);
    EXPECT_EQ(hex_digits_value(Text(300, 'f')), 0);
    EXPECT_EQ(hex_digits_value("1" + Text(299, '0')), 0);
    EXPECT_EQ(hex_digits_value(Text(300, '0') + "ff"), 255) << "leading zeros cost nothing";
}

// Past 2^53 each sum keeps 53 significant bits, rounded to the nearest with ties to even: the
// same figures on every platform (a 32-bit Windows build once kept extra bits).
TEST(HexCoding, DigitsValueRoundsEachSumAsDoublePrecisionDoes) {
    struct RoundingCase {
        Text digits;
        std::int32_t value;
        const char* why;
    };
    // For "8000000000000401", doubles from 2^63 up lie 2048 apart; 0x401 is 1025, over half of
    // that, so the sum becomes 2^63 + 2048, whose low 32 bits are 2048.
    const RoundingCase cases[] = {
        {"20000000000001", 0, "2^53 + 1 ties, to the even 2^53"},
        {"20000000000003", 4, "2^53 + 3 ties, to the even 2^53 + 4"},
        {"8000000000000401", 2048, "just over half a unit of 2^63 rounds up"},
        {"8000000000000400", 0, "half a unit of 2^63 ties, to the even 2^63"},
        {"8000000000000c00", 4096, "one and a half units tie, to the even side"},
        {"80000000fffffbff", -1024, "2^63 - 1025: below 2^63 the unit halves"},
        {"80000000ffffffff", 0, "2^63 - 1 rounds up to 2^63"},
        {"Fzzg0b5A53Dc6Bzfc9", -597164032, "non-digits among eighteen places"},
    };
    for (const RoundingCase& c : cases) EXPECT_EQ(hex_digits_value(c.digits), c.value) << c.why;
}

}  // namespace
}  // namespace tsj
