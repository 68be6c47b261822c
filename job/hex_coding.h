// The hex form of the job file: every byte of a text as two upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace tsj {

// The hex form of text; process_events runs once per byte coded.
Text hex_encode_text(Host& host, const Text& text);

// The text whose hex form hex_text is: pairs of digits become bytes, a trailing odd
// character is ignored, and the text ends at the first zero byte. process_events runs once
// per pair.
Text hex_decode_text(Host& host, const Text& hex_text);

// Hex digits of either case as the bytes they stand for, zero bytes included (a signature
// holds them anywhere); false for an odd count or any other character.
bool decode_hex_digits(std::string_view digits, Bytes* bytes);

// The value of a run of hex digits. Letters count without regard to case, and each digit's
// weight is a double-precision power of 16 truncated toward zero, as the writing
// applications compute it: each sum is rounded to double precision, and wraps past 32 bits.
//
// A character that is no digit of the radix (a stored value holds only hex digits, so this
// only meets damaged job files) takes the digit value of the character after it, or 0 when
// it is the last: "G1" gives 0x11, "1G" 0x10, "GG" 0.
std::int32_t hex_digits_value(const Text& digits);

// Whether text is a SHA-256 as feeds and the updater's own records write it: 64 lower-case
// hex digits.
bool is_sha256_hex(std::string_view text);

}  // namespace tsj
