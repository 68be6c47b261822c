// Wine 8 answers CreateSymbolicLinkA with success and makes nothing, and the links another
// program would plant there are Unix ones: under Wine the test makes them with the system's
// ln, which Wine starts as a Unix program, on the Unix paths Wine gives.
#include <windows.h>

#include "tests/host/own_files/links.h"

namespace tsj::test {

namespace {

using UnixNameOf = char*(CDECL*)(const WCHAR*);

// The Unix path of a Windows one under Wine; empty elsewhere.
Text unix_path(const Text& path) {
    const auto unix_name_of = reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    if (!unix_name_of || !MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH))
        return Text();
    char* name = unix_name_of(wide);
    const Text result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Neither the end of a Unix program nor a link to a missing path shows through Wine's
// calls: the shell leaves a file of its own once ln has made the link.
bool run_ln(const Text& from, const Text& at, const Text& windows_at) {
    Text command = "/bin/sh -c \"/bin/ln -s '" + from + "' '" + at + "' && : > '" + at + ".made'\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA("Z:\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const Text made = windows_at + ".made";
    for (int waited = 0; waited < 500; ++waited) {
        if (GetFileAttributesA(made.c_str()) != INVALID_FILE_ATTRIBUTES)
            return DeleteFileA(made.c_str()) != FALSE;
        Sleep(10);
    }
    return false;
}

}  // namespace

bool plant_symbolic_link(const Text& at, const Text& leads_to) {
    const Text unix_at = unix_path(at);
    if (unix_at.empty())
        return CreateSymbolicLinkA(at.c_str(), leads_to.c_str(), 0) &&
               GetFileAttributesA(at.c_str()) != INVALID_FILE_ATTRIBUTES;
    // A missing file has no Unix path of its own to give: its folder's, and its name.
    const std::size_t cut = leads_to.rfind('\\');
    const Text target = unix_path(leads_to.substr(0, cut)) + "/" + leads_to.substr(cut + 1);
    return run_ln(target, unix_at, at);
}

bool plant_hard_link(const Text& at, const Text& existing) {
    return CreateHardLinkA(at.c_str(), existing.c_str(), nullptr) != FALSE;
}

}  // namespace tsj::test
