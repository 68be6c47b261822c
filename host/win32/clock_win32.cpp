// The Win32 host's UTC clock and random source.
#include <windows.h>
#include <ntsecapi.h>

#include "host/win32/host_win32.h"

namespace tsj {

std::uint64_t Win32Host::utc_seconds() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // Days since 1970 from the civil date (the year counted from March, so that the leap day
    // ends it), in 32-bit arithmetic: a 64-bit division of FILETIME would pull in a runtime
    // helper that this program does not link.
    const unsigned month = now.wMonth, year = now.wYear - (month <= 2 ? 1u : 0u);
    const unsigned era_day = 365 * year + year / 4 - year / 100 + year / 400;
    const unsigned year_day = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + now.wDay - 1;
    // 719468: the days from 0000-03-01, where that count begins, to 1970-01-01.
    const std::uint64_t days = era_day + year_day - 719468u;
    return days * 86400u + now.wHour * 3600u + now.wMinute * 60u + now.wSecond;
}

bool Win32Host::random_number(std::uint32_t* value) {
    // RtlGenRandom: the generator behind CryptGenRandom without a provider to open, in
    // advapi32 since Windows XP.
    return RtlGenRandom(value, sizeof *value) != FALSE;
}

}  // namespace tsj
