#include "job/hex_coding.h"

#include <cmath>

namespace tsj {

namespace {

int radix_of(int radix_kind) {
    switch (radix_kind) {
        case kRadixHex: return 16;
        case kRadixDecimal: return 10;
        case kRadixOctal: return 8;
        case kRadixBinary: return 2;
        default: return 0;
    }
}

// The digit value of c, or -1 when c is no digit of radix.
int digit_value(unsigned char c, int radix) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = 10 + (c - 'a');
    return d < radix ? d : -1;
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

// Truncation toward zero; a run of digits too long for 32 bits wraps instead of being
// undefined, which no hex pair ever reaches. From 257 hex digits on the power itself is
// infinite (and 0 times it not a number): such a sum gives 0, where a conversion would be
// undefined.
std::int32_t to_int32(double x) {
    if (!std::isfinite(x)) return 0;
    const double t = std::trunc(x);
    if (t >= -2147483648.0 && t <= 2147483647.0) return std::int32_t(t);
    const double wrapped = std::fmod(t, 4294967296.0);
    return std::int32_t(std::uint32_t(std::int64_t(wrapped)));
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
        buffer[i] = char(hex_digits_value(hex_text.substr(2 * i, 2), kRadixHex) & 0xFF);
        host.process_events();
    }
    const std::size_t zero = buffer.find('\0');
    if (zero != Text::npos) buffer.resize(zero);
    return buffer;
}

std::int32_t hex_digits_value(const Text& digits, int radix_kind) {
    const int radix = radix_of(radix_kind);
    if (radix == 0) return 0;
    const Text lower = ansi_lower(digits);
    std::int32_t value = 0;
    int carried = 0;  // the digit value of the character to the right
    int p = 0;
    for (std::size_t i = lower.size(); i-- > 0; ++p) {
        const int d = digit_value(static_cast<unsigned char>(lower[i]), radix);
        if (d >= 0) carried = d;
        // A zero digit adds nothing, also where the power has grown infinite.
        if (carried != 0) value = to_int32(double(value) + double(carried) * std::pow(double(radix), p));
    }
    return value;
}

}  // namespace tsj
