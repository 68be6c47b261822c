// The Windows entry point of tolvan_sj.exe. It takes no arguments.
#include <windows.h>

#include "app/program.h"
#include "host/build_key.h"
#include "host/win32/host_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Static, so that the host outlives the run even though exit_program never returns.
    static tsj::Win32Host host(tsj::built_in_key());
    return tsj::program_main(host);
}
