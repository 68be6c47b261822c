// The guarded writer: writes a file that a running process or an old copy may be holding.
#pragma once

#include "host/host.h"

namespace tsj {

// Writes data as the file at path: first one pass of ending the processes that run that very
// file and the remover's deletion of it, then up to 1000 attempts, each writing the file held
// (write_held_file), not hidden. True when a file is at path at the end, whether or not a
// write succeeded; the file that a write made whole stays held (nothing is held when none
// did).
bool write_file_guarded(Host& host, const Text& path, const Bytes& data);

}  // namespace tsj
