#include "host/decimal.h"

namespace tsj {

Text decimal(std::uint64_t value) {
    // Divided by ten in 16-bit pieces, each step a 32-bit division: a 32-bit build would
    // otherwise bring in the runtime's 64-bit division routines for this alone.
    std::uint32_t pieces[4] = {std::uint32_t(value >> 48), std::uint32_t(value >> 32) & 0xFFFF,
                               std::uint32_t(value >> 16) & 0xFFFF, std::uint32_t(value) & 0xFFFF};
    char digits[20];
    int count = 0;
    bool more = true;
    while (more) {
        std::uint32_t rest = 0;
        more = false;
        for (std::uint32_t& piece : pieces) {
            const std::uint32_t part = (rest << 16) | piece;
            piece = part / 10;
            rest = part % 10;
            more = more || piece != 0;
        }
        digits[count++] = char('0' + rest);
    }
    Text text;
    while (count > 0) text += digits[--count];
    return text;
}

bool read_decimal(std::string_view text, std::uint64_t most, std::uint64_t* value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        const unsigned digit = unsigned(c) - '0';
        // Past this bound a digit more could wrap round: a constant, where a bound taken from
        // most would bring in the runtime's 64-bit division on a 32-bit build. It refuses the
        // six largest 64-bit numbers too, which no caller's bound reaches.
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
