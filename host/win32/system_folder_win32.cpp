#include "host/win32/system_folder_win32.h"

#include <windows.h>

namespace tsj {

Text system_file(const char* name) {
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    // For a folder that doesn't fit, the call returns the size needed, not a length written.
    if (length == 0 || length >= MAX_PATH) return Text();
    return Text(folder, length) + "\\" + name;
}

HMODULE load_system_dll(const char* name) {
    const Text path = system_file(name);
    return path.empty() ? nullptr
                        : LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace tsj
