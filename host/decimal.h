// Numbers as decimal digits, for log and header texts, without the C library's formatting.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace tsj {

Text decimal(std::uint64_t value);
// With a minus sign in front of a negative value's digits.
Text signed_decimal(std::int64_t value);

}  // namespace tsj
