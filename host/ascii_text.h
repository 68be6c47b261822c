// Text rules that hold in every code page the updater meets: ASCII letters fold to lower case
// (file names as Windows compares them, URL schemes, header names, hex digits) and bytes are
// written as lower-case hex digits (digests, short hashes).
#pragma once

#include <cstddef>

#include "host/host.h"

namespace tsj {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline Text ascii_lower(Text text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

inline bool same_ignoring_case(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline bool equals_ignoring_case(const Text& a, const Text& b) {
    return a.size() == b.size() && same_ignoring_case(a.data(), b.data(), a.size());
}

inline bool starts_with_ignoring_case(const Text& text, const Text& prefix) {
    return text.size() >= prefix.size() &&
           same_ignoring_case(text.data(), prefix.data(), prefix.size());
}

inline Text lower_hex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    Text hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

}  // namespace tsj
