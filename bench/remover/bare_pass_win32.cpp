/*
 * Looks for a window with the name as its title, and only when there is none walks a process
 * snapshot until an executable's file name equals it, ignoring case.
 */
#include "bench/remover/bare_pass.h"

#include <windows.h>
#include <tlhelp32.h>

namespace tsj_bench {

bool bare_pass(const char* name) {
    bool found = FindWindowA(nullptr, name) != nullptr;
    if (!found) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry;
            // Process32First fails unless the size is filled in beforehand.
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32First(snapshot, &entry); more && !found;
                 more = Process32Next(snapshot, &entry))
                found = lstrcmpiA(entry.szExeFile, name) == 0;
            CloseHandle(snapshot);
        }
    }
    // The one look at the message queue that follows every pass.
    MSG message;
    // PM_NOREMOVE leaves a waiting message in the queue.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    return found;
}

}  // namespace tsj_bench
