#include "host/decimal.h"

namespace tsj {

std::uint32_t divide_small(std::uint64_t* value, std::uint32_t divisor) {
    // Long division in 16-bit digits: the remainder so far and the next digit fit 32 bits.
    std::uint64_t quotient = 0;
    std::uint32_t rest = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        const std::uint32_t part = rest << 16 | std::uint32_t(*value >> shift & 0xFFFF);
        quotient = quotient << 16 | part / divisor;
        rest = part % divisor;
    }
    *value = quotient;
    return rest;
}

Text decimal(std::uint64_t value) {
    char digits[20];
    int count = 0;
    do digits[count++] = char('0' + divide_small(&value, 10));
    while (value != 0);
    Text text;
    while (count > 0) text += digits[--count];
    return text;
}

Text date_time_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second) {
    char digits[] = "0000-00-00 00:00:00";
    const unsigned fields[] = {year / 100 % 100, year % 100, month, day, hour, minute, second};
    for (unsigned i = 0; i < 7; ++i) {
        // The century's two digits, then each field after its separator.
        char* const at = digits + (i == 0 ? 0 : 3 * i - 1);
        at[0] = char('0' + fields[i] / 10 % 10);
        at[1] = char('0' + fields[i] % 10);
    }
    Text text = year > 9999 ? decimal(year / 10000) : Text();
    text += digits;
    return text;
}

bool read_decimal(std::string_view text, std::uint64_t most, std::uint64_t* value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        const unsigned digit = unsigned(c) - '0';
        // Past this bound a digit more could wrap round. It refuses the six largest 64-bit
        // numbers too, which no caller's bound reaches.
        if (digit > 9 || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + digit;
    }
    if (v > most) return false;
    *value = v;
    return true;
}

Text signed_decimal(std::int64_t value) {
    if (value >= 0) return decimal(std::uint64_t(value));
    return "-" + decimal(0 - std::uint64_t(value));
}

}  // namespace tsj
