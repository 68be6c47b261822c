// The walk is a copy, so that a later change to the host does not move this figure along with
// the one it is held against; the helpers it calls (the file identity, psapi's binding) are
// the host's, which this figure does not weigh.
#include "bench/remover/before_pass.h"

#include <windows.h>
#include <tlhelp32.h>

#include <utility>
#include <vector>

#include "host/win32/psapi_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj_bench {

namespace {

using tsj::FileIdentity;
using tsj::Handle;
using tsj::Text;
using Cleared = std::vector<std::pair<DWORD, HANDLE>>;

// The verdicts the host then kept, for the target path last asked about.
Text g_cleared_for;
// Each entry keeps its process handle open, because Windows does not give a process id to a new
// process while a handle to the old one is open. A remembered id therefore still means the process
// that was examined.
Cleared g_cleared;

// Tells whether a process runs the target file by comparing file identities, not path text. The
// target's own identity is read at most once per object, and only when a process without a kept
// verdict turns up.
class TargetFile {
public:
    explicit TargetFile(const Text& path) : path_(path) {}

    bool run_by(DWORD process_id) {
        for (const auto& known : g_cleared)
            if (known.first == process_id) return false;
        if (!looked_) {
            looked_ = true;
            exists_ = tsj::file_identity(path_, false, &identity_);
        }
        return exists_ && runs_file(process_id);
    }

private:
    bool runs_file(DWORD process_id) {
        tsj::GetModuleFileNameExAFunction module_file_name = tsj::get_module_file_name_ex();
        if (!module_file_name) return false;
        Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
        if (!process) return false;
        char path[MAX_PATH * 4] = {};
        const DWORD length = module_file_name(process.get(), nullptr, path, sizeof path);
        // A length that fills the buffer may mean a cut-off path, so it counts as no answer. Such
        // a failure stores no verdict, and the next pass asks again.
        if (length == 0 || length >= sizeof path) return false;
        FileIdentity running;
        if (!tsj::file_identity(Text(path, length), false, &running)) return false;
        if (running == identity_) return true;
        // The handle is released only after the list holds it; if push_back throws, process still
        // owns it.
        g_cleared.push_back(std::make_pair(process_id, process.get()));
        process.release();
        return false;
    }

    const Text& path_;
    bool looked_ = false, exists_ = false;
    FileIdentity identity_;
};

}  // namespace

bool terminate_before(const std::string& path) {
    if (path.empty()) return false;
    const std::size_t cut = path.rfind('\\');
    // "C:\app\tool.exe" gives "tool.exe"; a path ending in a backslash gives an empty name and
    // ends the call.
    const Text name = cut == Text::npos ? path : path.substr(cut + 1);
    if (name.empty()) return false;
    // Verdicts hold for one target only, so another path closes the kept handles before dropping
    // them. The comparison is of exact text.
    if (path != g_cleared_for) {
        for (const auto& known : g_cleared) CloseHandle(known.second);
        g_cleared.clear();
        g_cleared_for = path;
    }
    TargetFile target(path);
    DWORD process_id = 0;
    if (HWND window = FindWindowA(nullptr, name.c_str())) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner && target.run_by(owner)) process_id = owner;
    }
    // The process table is walked only when the window lookup found no match.
    if (process_id == 0) {
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return false;
        PROCESSENTRY32 entry;
        entry.dwSize = sizeof entry;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Process32First(snapshot.get(), &entry); more;
             more = Process32Next(snapshot.get(), &entry)) {
            // The name test comes before run_by, so only namesakes are opened.
            if (entry.th32ProcessID != self &&
                CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT,
                               entry.szExeFile, -1, name.c_str(), -1) == CSTR_EQUAL &&
                target.run_by(entry.th32ProcessID)) {
                process_id = entry.th32ProcessID;
                break;
            }
        }
        if (process_id == 0) return false;
    }
    // The handles used for checking lack the right to terminate, hence a fresh one.
    Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    return process && TerminateProcess(process.get(), 0);
}

}  // namespace tsj_bench
