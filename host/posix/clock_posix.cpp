// The POSIX host's UTC clock and random source.
#include <sys/random.h>
#include <time.h>

#include "host/posix/host_posix.h"

namespace tsj {

std::uint64_t PosixHost::utc_seconds() {
    const time_t now = time(nullptr);
    return now > 0 ? std::uint64_t(now) : 0;
}

bool PosixHost::random_number(std::uint32_t* value) {
    // Four bytes never come short from getrandom once the pool is ready; a signal before
    // that could, and a short read is no number.
    return getrandom(value, sizeof *value, 0) == ssize_t(sizeof *value);
}

}  // namespace tsj
