// The publisher's public key that this program was built with (the TSJ_PUBLIC_KEY setting).
#pragma once

#include "host/host.h"

namespace tsj {

// The key as DER SubjectPublicKeyInfo bytes of an RSA key of 2048 to 4096 bits, or empty
// bytes for a build without one. Defined by a source that the build generates from the PEM
// file; only the updater programs link one, and they hand it to their host at start-up, so
// that every other program (the tests above all) chooses its host's key itself.
Bytes built_in_key();

}  // namespace tsj
