// WinINet's and CRYPT32's functions, taken from the system folder by full path. Neither DLL is
// on the list of known DLLs of every Windows this build runs on, and the loader looks for an
// imported DLL off that list in the program's folder first, where anyone who can write beside
// the updater could put a DLL of the same name. So the image imports neither:
// late_imports_win32.cpp defines the import slots that the headers' dllimport calls go
// through (the symbols an import library would give), empty until the DLL is bound, and call
// sites stay as Windows' headers declare them. A function used in the product that is missing
// there is an undefined slot at link time, never a silent import of the DLL.
#pragma once

namespace tsj {

// Loads the DLL from the system folder once and fills the slots of its functions; true when
// each holds its function. Until one of these has returned true, a call of one of the DLL's
// functions goes through an empty slot: the fetch binds WinINet before its first call, the
// signature check CRYPT32.
bool bind_wininet();
bool bind_crypt32();

}  // namespace tsj
