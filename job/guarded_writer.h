// The guarded writer: writes a file that a running process or an old copy may be holding.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace tsj {

// Writes data as folder + file_name. folder is made to end with a backslash (the caller's
// text changes too; left out, it is the run directory). With skip_if_exists, an existing
// file counts as done. Before writing: end_processes makes count passes of ending the
// processes that run the file; delete_first makes count more, then removes the file. Up to 1000
// write attempts follow, each writing the file held (write_held_file), made hidden with hidden.
// True when the file exists at the end, whether or not a write succeeded; the file that a write
// made whole stays held (nothing is held when none did).
bool write_file_guarded(Host& host, Text* folder, const Text& file_name, const Bytes& data,
                        bool skip_if_exists = true, bool end_processes = true,
                        std::int32_t count = 10, bool delete_first = true, bool hidden = true);

}  // namespace tsj
