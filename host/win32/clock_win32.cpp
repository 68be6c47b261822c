// The Win32 host's UTC clock and random source.
#include <windows.h>
#include <ntsecapi.h>

#include "host/decimal.h"
#include "host/win32/host_win32.h"

namespace tsj {

std::uint64_t Win32Host::utc_seconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::uint64_t seconds = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks from 1601-01-01, 11644473600 s before 1970-01-01;
    // a second's 10^7 ticks are divided out in two steps that divide_small takes.
    divide_small(&seconds, 10000);
    divide_small(&seconds, 1000);
    return seconds - 11644473600u;
}

bool Win32Host::random_number(std::uint32_t* value) {
    // RtlGenRandom: the generator behind CryptGenRandom without a provider to open, in
    // advapi32 since Windows XP.
    return RtlGenRandom(value, sizeof *value) != FALSE;
}

}  // namespace tsj
