// The Win32 host's self-removal: writes "killself.bat" into the current directory and starts
// it hidden. The functions of the module path and the start are bound by name at their first
// use, as they are only ever needed once, at the very end of a run.
#include "host/win32/host_win32.h"

#include <windows.h>

#include <vector>

#include "host/self_removal_batch.h"
#include "host/win32/psapi_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj {

namespace {

const char kBatchName[] = "killself.bat";
const char kOwnBatchName[] = "tolvan_sj.bat";

// The module path buffer's size, far beyond any path Windows can give.
constexpr DWORD kModulePathBuffer = 524288;

using LstrcpynAFunction = LPSTR(WINAPI*)(LPSTR, LPCSTR, int);
using WinExecFunction = UINT(WINAPI*)(LPCSTR, UINT);

struct SelfRemovalFunctions {
    GetModuleFileNameExAFunction get_module_file_name_ex;
    LstrcpynAFunction lstrcpyn;
    WinExecFunction win_exec;
};

const SelfRemovalFunctions& self_removal_functions() {
    static const SelfRemovalFunctions functions = [] {
        HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
        return SelfRemovalFunctions{
            get_module_file_name_ex(),
            bound<LstrcpynAFunction>(kernel32, "lstrcpynA"),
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
    // A file of the user's named "killself.bat" is neither overwritten nor run (it may be a
    // batch of their own that never ends): the batch then takes the updater's own name. Either
    // is only ever made new, so nothing that stands there is written over.
    const char* const name =
        GetFileAttributesA(kBatchName) == INVALID_FILE_ATTRIBUTES ? kBatchName : kOwnBatchName;
    Handle file(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool written = file && write_all(file.get(), batch);
    // An inherited counter below zero would stretch the batch's bounded loop without end.
    SetEnvironmentVariableA("tsj_pass", nullptr);
    if (file.close() && written && f.win_exec) f.win_exec(name, SW_HIDE);
}

}  // namespace tsj
