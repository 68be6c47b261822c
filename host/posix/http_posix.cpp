// TEMPORARY: lets the POSIX host link until the real fetch lands in this file.
#include "host/posix/host_posix.h"

namespace tsj {

Bytes PosixHost::http_read_file(const Text&) { return Bytes(); }

}  // namespace tsj
