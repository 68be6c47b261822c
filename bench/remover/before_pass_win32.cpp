#include "bench/remover/before_pass.h"

#include <windows.h>
#include <tlhelp32.h>

#include "host/win32/win32_handle.h"

namespace tsj_bench {

using tsj::Handle;

bool terminate_by_name_before(const char* name) {
    if (!name[0]) return false;
    DWORD process_id = 0;
    if (HWND window = FindWindowA(nullptr, name)) {
        GetWindowThreadProcessId(window, &process_id);
    } else {
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return false;
        PROCESSENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
            if (CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, entry.szExeFile, -1, name,
                               -1) == CSTR_EQUAL) {
                process_id = entry.th32ProcessID;
                break;
            }
        }
        if (process_id == 0) return false;
    }
    Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    return process && TerminateProcess(process.get(), 0);
}

}  // namespace tsj_bench
