// Files of Windows' own, named by their full path in the system folder: a bare name would
// be looked for in the updater's folder first, where anyone who can write there could put
// a program or a DLL of the same name.
#pragma once

#include "host/host.h"

namespace tsj {

// The system folder, a backslash and name; the empty text when the folder cannot be read.
Text system_file(const char* name);

}  // namespace tsj
