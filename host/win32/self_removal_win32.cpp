// The Win32 host's self-removal: writes "killself.bat" into the current directory and starts
// it hidden. The functions are bound by name at their first use, as they are only ever needed
// once, at the very end of a run.
#include "host/win32/host_win32.h"

#include <windows.h>

#include <vector>

#include "host/self_removal_batch.h"
#include "host/win32/psapi_win32.h"

namespace tsj {

namespace {

// The module path buffer's size, far beyond any path Windows can give.
constexpr DWORD kModulePathBuffer = 524288;

using LstrcpynAFunction = LPSTR(WINAPI*)(LPSTR, LPCSTR, int);
using LcreatFunction = HFILE(WINAPI*)(LPCSTR, int);
using LstrlenAFunction = int(WINAPI*)(LPCSTR);
using LwriteFunction = UINT(WINAPI*)(HFILE, LPCCH, UINT);
using LcloseFunction = HFILE(WINAPI*)(HFILE);
using WinExecFunction = UINT(WINAPI*)(LPCSTR, UINT);

struct SelfRemovalFunctions {
    GetModuleFileNameExAFunction get_module_file_name_ex;
    LstrcpynAFunction lstrcpyn;
    LcreatFunction lcreat;
    LstrlenAFunction lstrlen;
    LwriteFunction lwrite;
    LcloseFunction lclose;
    WinExecFunction win_exec;
};

const SelfRemovalFunctions& self_removal_functions() {
    static const SelfRemovalFunctions functions = [] {
        HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
        return SelfRemovalFunctions{
            get_module_file_name_ex(),
            bound<LstrcpynAFunction>(kernel32, "lstrcpynA"),
            bound<LcreatFunction>(kernel32, "_lcreat"),
            bound<LstrlenAFunction>(kernel32, "lstrlenA"),
            bound<LwriteFunction>(kernel32, "_lwrite"),
            bound<LcloseFunction>(kernel32, "_lclose"),
            bound<WinExecFunction>(kernel32, "WinExec"),
        };
    }();
    return functions;
}

}  // namespace

// A function that cannot be bound is skipped rather than called: the run still ends with
// exit code 0 and the executable merely stays.
void Win32Host::start_self_removal() {
    const SelfRemovalFunctions& f = self_removal_functions();
    std::vector<char> buffer(kModulePathBuffer, '\0');
    if (f.get_module_file_name_ex)
        f.get_module_file_name_ex(reinterpret_cast<HANDLE>(-1), nullptr, buffer.data(), kModulePathBuffer);
    // A count of 0 copies nothing and gives the buffer back; the path is what it points to.
    const char* path = f.lstrcpyn ? f.lstrcpyn(buffer.data(), buffer.data(), 0) : buffer.data();
    const Text batch = self_removal_batch(path ? Text(path) : Text());
    if (f.lcreat && f.lstrlen && f.lwrite && f.lclose) {
        HFILE file = f.lcreat("killself.bat", 0);
        f.lwrite(file, batch.c_str(), static_cast<UINT>(f.lstrlen(batch.c_str())));
        f.lclose(file);
    }
    if (f.win_exec) f.win_exec("killself.bat", SW_HIDE);
}

}  // namespace tsj
