// SHA-256 for the recording fake host, so that the unit suite needs no crypto library and
// builds for Windows as it does for Linux. Speed does not matter here; the test builds are
// small.
#pragma once

#include "host/host.h"

namespace tsj {

// The digest of data as 64 lower-case hexadecimal digits, as the real hosts give it.
Text sha256_hex_of(const Bytes& data);

}  // namespace tsj
