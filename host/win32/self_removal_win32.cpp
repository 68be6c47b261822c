// The Win32 host's self-removal: writes "killself.bat" into the current directory and starts
// it through the system's cmd.exe without a console (DETACHED_PROCESS). WinExec of the batch
// gave it a console host of its own, hidden but started at every run: under Wine that more
// than doubled the batch's run after the updater's exit (bench/check/run).
#include "host/win32/host_win32.h"

#include <windows.h>

#include "host/self_removal_batch.h"
#include "host/win32/psapi_win32.h"
#include "host/win32/system_folder_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj {

namespace {

const char kBatchName[] = "killself.bat";
const char kOwnBatchName[] = "tolvan_sj.bat";

// The module path buffer's size, far beyond any path Windows can give.
constexpr DWORD kModulePathBuffer = 524288;

}  // namespace

// Whatever fails leaves the executable in place and the run still ends with exit code 0: a
// batch without the path would have nothing to delete.
void Win32Host::start_self_removal() {
    const GetModuleFileNameExAFunction module_file_name = get_module_file_name_ex();
    if (!module_file_name) return;
    Text path(kModulePathBuffer, '\0');
    const DWORD length =
        module_file_name(reinterpret_cast<HANDLE>(-1), nullptr, &path[0], kModulePathBuffer);
    if (length == 0 || length >= kModulePathBuffer) return;
    path.resize(length);
    const Text batch = self_removal_batch(path);
    // A file of the user's named "killself.bat" is neither overwritten nor run (it may be a
    // batch of their own that never ends): the batch then takes the updater's own name. Either
    // is only ever made new, so nothing that stands there is written over.
    const char* const name =
        GetFileAttributesA(kBatchName) == INVALID_FILE_ATTRIBUTES ? kBatchName : kOwnBatchName;
    Handle file(
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool written = file && write_all(file.get(), batch);
    // An inherited counter below zero would stretch the batch's bounded loop without end.
    SetEnvironmentVariableA("tsj_pass", nullptr);
    if (!file.close() || !written) return;
    const Text cmd = system_file("cmd.exe");
    // /d: no AutoRun command of the registry runs in its place.
    Text command = "\"" + cmd + "\" /d /c \"" + name + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!cmd.empty() && CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE,
                                       DETACHED_PROCESS, nullptr, nullptr, &startup, &started)) {
        Handle process(started.hProcess), thread(started.hThread);
    }
}

}  // namespace tsj
