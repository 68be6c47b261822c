// Files of Windows' own, named by their full path in the system folder: a bare name would
// be looked for in the updater's folder first, where anyone who can write there could put
// a program or a DLL of the same name.
#pragma once

#include <windows.h>

#include "host/host.h"

namespace tsj {

// The system folder, a backslash and name; the empty text when the folder cannot be read.
Text system_file(const char* name);

// The DLL name loaded from the system folder by full path, with the DLLs it imports looked for
// in its own folder first, not in the updater's (LOAD_WITH_ALTERED_SEARCH_PATH); null when it
// cannot be loaded. A DLL loaded already is counted once more, as LoadLibrary does.
HMODULE load_system_dll(const char* name);

}  // namespace tsj
