#include "host/decimal.h"

namespace tsj {

Text decimal(std::uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Text text;
    while (count > 0) text += digits[--count];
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
