// psapi's GetModuleFileNameExA, bound by name at its first use: it lives in psapi.dll on
// Windows XP and in kernel32 (as K32GetModuleFileNameExA) from Windows 7 on, and binding it
// by name keeps the import table to DLLs that every version has.
#pragma once

#include <windows.h>

namespace tsj {

using GetModuleFileNameExAFunction = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);

// Null when psapi.dll or the function cannot be found.
GetModuleFileNameExAFunction get_module_file_name_ex();

template <typename Function>
Function bound(HMODULE module, const char* name) {
    // Through void* since GetProcAddress's FARPROC has no parameters of its own.
    return module
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
               : nullptr;
}

}  // namespace tsj
