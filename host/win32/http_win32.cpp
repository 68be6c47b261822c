// TEMPORARY placeholder so that the Windows build links until the WinINet fetch is merged.
#include "host/win32/host_win32.h"

namespace tsj {

Bytes Win32Host::http_read_file(const Text&) { return Bytes(); }

}  // namespace tsj
