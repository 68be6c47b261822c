#include "job/hex_coding.h"

#include "host/ascii_text.h"

namespace tsj {

namespace {

// The digit value of c, a lower-case hex digit, or -1 when c is none.
int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return 10 + (c - 'a');
    return -1;
}

// Lower-cases A to Z and leaves the trail byte of a double-byte character alone, so that a
// trail byte in the letter range never changes.
Text ansi_lower(const Text& text) {
    Text lower = text;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        if (c >= 0x80) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') lower[i] = char(c - 'A' + 'a');
    }
    return lower;
}

// The sums of hex_digits_value follow double-precision arithmetic (round to nearest, ties to
// even), worked in integers: the same on every platform, where the x87 unit of a 32-bit
// Windows build would keep extra bits, and with no floating-point library in the product.
// Every term is a whole number, so mantissa x 2^exponent with exponent >= 0 holds each one.
struct Whole {
    std::uint64_t mantissa;
    int exponent;  // kBeyondRange for a number past the double range (an infinity)
};

constexpr int kBeyondRange = 1 << 16;

int bit_length(std::uint64_t x) {
    int n = 0;
    for (; x; x >>= 1) ++n;
    return n;
}

// mantissa x 2^exponent, plus less than one unit of the mantissa's last bit when `below` is
// set, to 53 significant bits.
Whole round_to_double(std::uint64_t mantissa, int exponent, bool below) {
    const int excess = bit_length(mantissa) - 53;
    if (excess > 0) {
        const std::uint64_t half = std::uint64_t(1) << (excess - 1);
        const std::uint64_t dropped = mantissa & (2 * half - 1);
        mantissa >>= excess;
        exponent += excess;
        if (dropped > half || (dropped == half && (below || (mantissa & 1)))) ++mantissa;
        if (mantissa >> 53) {
            mantissa >>= 1;
            ++exponent;
        }
    }
    if (bit_length(mantissa) + exponent > 1024) exponent = kBeyondRange;
    return {mantissa, exponent};
}

// value + term in double precision, truncated toward zero; past 32 bits the sum wraps, and an
// infinite one gives 0, where a conversion would be undefined.
std::int32_t add_term(std::int32_t value, Whole term) {
    if (term.exponent == kBeyondRange) return 0;
    // The term widened to 62 bits, or whole when it is smaller: the value then shifts in at the
    // term's unit, its lost bits kept only as "something below".
    int unit = term.exponent - (62 - bit_length(term.mantissa));
    if (unit < 0) unit = 0;
    const std::int64_t widened = std::int64_t(term.mantissa << (term.exponent - unit));
    // A value's bits above the 31st are all its sign, so a longer shift changes nothing.
    const int cut = unit < 40 ? unit : 40;
    const std::int64_t sum = widened + (std::int64_t(value) >> cut);
    const bool below = (std::uint64_t(std::int64_t(value)) & ((std::uint64_t(1) << cut) - 1)) != 0;
    if (sum < 0) return std::int32_t(sum);  // a small term, so exact
    const Whole total = round_to_double(std::uint64_t(sum), unit, below);
    return total.exponent < 32 ? std::int32_t(std::uint32_t(total.mantissa) << total.exponent) : 0;
}

}  // namespace

Text hex_encode_text(Host& host, const Text& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    Text result;
    result.reserve(text.size() * 2);
    for (const char byte : text) {
        const unsigned char b = static_cast<unsigned char>(byte);
        result += kDigits[b >> 4];
        result += kDigits[b & 0xF];
        host.process_events();
    }
    return result;
}

Text hex_decode_text(Host& host, const Text& hex_text) {
    const std::size_t n = hex_text.size() / 2;
    Text buffer(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = char(hex_digits_value(hex_text.substr(2 * i, 2)) & 0xFF);
        host.process_events();
    }
    const std::size_t zero = buffer.find('\0');
    if (zero != Text::npos) buffer.resize(zero);
    return buffer;
}

std::int32_t hex_digits_value(const Text& digits) {
    const Text lower = ansi_lower(digits);
    std::int32_t value = 0;
    int carried = 0;  // the digit value of the character to the right
    // The weight of the digit at place p is 16^p, 2^(4p): a double exactly, up to the range.
    int place = 0;
    for (std::size_t i = lower.size(); i-- > 0; ++place) {
        const int d = digit_value(static_cast<unsigned char>(lower[i]));
        if (d >= 0) carried = d;
        // A zero digit adds nothing, also where the weight has grown infinite (0 times it would
        // not be a number); past the range every weight is infinite, however far.
        if (carried != 0) {
            const int exponent = place < 256 ? 4 * place : kBeyondRange;
            value = add_term(value, round_to_double(unsigned(carried), exponent, false));
        }
    }
    return value;
}

bool decode_hex_digits(std::string_view digits, Bytes* bytes) {
    if (digits.size() % 2 != 0) return false;
    bytes->clear();
    int high = -1;  // the first digit of a pair, until its second one comes
    for (const char c : digits) {
        const int d = digit_value(static_cast<unsigned char>(ascii_lower(c)));
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            bytes->push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    return true;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
    return true;
}

}  // namespace tsj
