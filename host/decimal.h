// Numbers as decimal digits, for log and header texts, without the C library's formatting,
// and read back from the texts that others wrote.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace tsj {

Text decimal(std::uint64_t value);
// With a minus sign in front of a negative value's digits.
Text signed_decimal(std::int64_t value);

// "YYYY-MM-DD HH:MM:SS", the fields of a date and time in two digits each (the year in four,
// or more past 9999): the run log's times and a feed's.
Text date_time_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second);

// True when text is one or more digits 0 to 9, and nothing else, whose value is at most
// most (and below 18446744073709551610); the value is then stored in *value, which is left
// alone otherwise. Leading zeros count for nothing. No sign, blank or other byte is taken,
// and no number past the bound: the one reading of a server's header, a feed and a job
// file, so that none of them can wrap a number round to a small one.
bool read_decimal(std::string_view text, std::uint64_t most, std::uint64_t* value);

// Divides *value by divisor (1 to 65535) and gives the remainder. It works in 32-bit steps:
// a plain 64-bit division brings libgcc's routines, some 750 bytes, into the 32-bit build.
std::uint32_t divide_small(std::uint64_t* value, std::uint32_t divisor);

}  // namespace tsj
